import { describe, expect, it } from "vitest";
import { clearsReport, signInArguments, tabForNativeApp } from "../../src/library/app_library_model";
import { ACTIVITY_LIMIT, ActionGuard, ActivityLog } from "../../src/sync/activity";
import { DEFAULT_DASHBOARD_URL, asBiStatus, passwordRequired, type BiStatus } from "../../src/library/bi_model";

describe("ActionGuard", () => {
  it("starts no second action while one runs, and logs each one that ran", async () => {
    const log = new ActivityLog();
    let clock = 1000;
    const guard = new ActionGuard(log, () => {}, () => clock++);
    let finish!: (value: string) => void;
    const first = guard.run("Sign in", () => new Promise<string>((resolve) => (finish = resolve)), () => "Signed in.");
    expect(guard.busy()).toBe(true);
    let secondStarted = false;
    const second = await guard.run("Sign out", async () => {
      secondStarted = true;
    });
    expect(second).toEqual({ ran: false });
    expect(secondStarted).toBe(false);
    finish("x");
    expect(await first).toEqual({ ran: true, ok: true, value: "x" });
    expect(guard.busy()).toBe(false);

    const failed = await guard.run("Check connection", () => Promise.reject({ code: "unauthorized", message: "native text" }));
    expect(failed).toMatchObject({ ran: true, ok: false });
    expect(log.entries()).toEqual([
      { time: 1001, title: "Check connection", detail: "Your credentials or session are invalid. Sign in again.", success: false },
      { time: 1000, title: "Sign in", detail: "Signed in.", success: true },
    ]);
  });
});

describe("ActivityLog", () => {
  it("keeps the newest 50, newest first", () => {
    const log = new ActivityLog();
    for (let i = 1; i <= ACTIVITY_LIMIT + 7; i += 1) log.add({ time: i, title: `action ${i}`, detail: "", success: true });
    const times = log.entries().map((entry) => entry.time);
    expect(times).toHaveLength(50);
    expect(times[0]).toBe(57);
    expect(times.at(-1)).toBe(8);
  });
});

describe("answers", () => {
  it.each([
    [{ code: "unauthorized" }, true],
    [{ code: "forbidden" }, true],
    [{ code: "not_signed_in" }, true],
    [{ code: "network" }, false],
    [new Error("boom"), false],
  ])("clearsReport(%j) is %s", (reason, expected) => {
    expect(clearsReport(reason)).toBe(expected);
  });

  it("trims the e-mail but sends the password as typed, and routes native apps to their tab", () => {
    expect(signInArguments("sandbox", "  ana@example.com \n", " p w ")).toEqual({ environment: "sandbox", email: "ana@example.com", password: " p w " });
    expect(tabForNativeApp("bi")).toBe("bi");
    expect(tabForNativeApp("tavrimeno")).toBe("account");
  });
});

describe("BI password rule", () => {
  const saved: BiStatus = { configured: true, dashboard_url: "https://bi.example.org/superset/dashboard/1/", username: "analyst" };
  it.each([
    ["nothing saved", null, "https://bi.example.org/superset/dashboard/1/", "analyst", true],
    ["saved but not configured", { ...saved, configured: false }, saved.dashboard_url, "analyst", true],
    ["same origin, other path", saved, "https://bi.example.org/superset/dashboard/9/?x=1", "analyst", false],
    ["same origin written with its default port", saved, "HTTPS://BI.example.org:443/other", "analyst", false],
    ["other scheme", saved, "http://bi.example.org/superset/dashboard/1/", "analyst", true],
    ["other host", saved, "https://bi2.example.org/superset/dashboard/1/", "analyst", true],
    ["other port", saved, "https://bi.example.org:8443/superset/dashboard/1/", "analyst", true],
    ["user changed", saved, saved.dashboard_url, "analyst2", true],
    ["user only re-spaced", saved, saved.dashboard_url, " analyst ", false],
    ["unparsable address", saved, "bi.example.org/superset", "analyst", true],
  ])("%s", (_label, stored, url, user, required) => {
    expect(passwordRequired(stored, url, user)).toBe(required);
  });

  it("reads a status and falls back to the built-in address", () => {
    expect(asBiStatus({ configured: false, dashboard_url: "", username: "" })).toEqual({ configured: false, dashboard_url: DEFAULT_DASHBOARD_URL, username: "" });
    expect(asBiStatus(null).configured).toBe(false);
  });
});
