// @vitest-environment happy-dom
// The page driven through its controls over a scripted shell.

import { render } from "preact";
import { describe, expect, it, vi } from "vitest";
import { AppLibrary, BiScreen } from "../../src/library/AppLibrary";
import { SIGNED_OUT_LOCALLY } from "../../src/sync/tavrimeno_room_model";
import { TavrimenoSignIn } from "../../src/sync/TavrimenoSignIn";
import { settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

const REPORT = {
  environment: "sandbox",
  api_url: "https://api.example.test",
  version: "1.2.3",
  latency_ms: 12,
  profile: { user_id: "u1", organisation_id: "o1", workspace_id: "w1", email: "ana@example.com", role: "owner", plan_tier: "pro" },
};

type Answer = (args: Record<string, unknown>) => unknown;

let calls: Array<[string, Record<string, unknown>]>;
let root: HTMLElement;

function shell(answers: Record<string, Answer>) {
  calls = [];
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    calls.push([command, args]);
    const answer = answers[command];
    if (!answer) throw { code: "unknown_command", message: command };
    return answer(args);
  });
  vi.stubGlobal("tesmoraShell", { invoke, listen: async () => () => {}, version: async () => "1" });
}

const APPS = [
  { id: "tavrimeno", name: "Tavrimeno", kind: "web", installed: true, available: true },
  { id: "bi", name: "BI", kind: "native", installed: true, available: true },
];

function button(name: string): HTMLButtonElement {
  const found = root.querySelector<HTMLButtonElement>(`button[name="${name}"]`);
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

async function type(name: string, value: string) {
  const input = root.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
  input.value = value;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  await settle(5);
}

mountRootPerTest((element) => (root = element));

describe("AppLibrary in the native window", () => {
  it("starts on the room sign-in's environment and offers no sign-out before signing in", async () => {
    shell({ list_apps: () => APPS });
    render(<AppLibrary />, root);
    await settle(5);
    button("tab-account").click();
    await settle(5);
    const chosen = () => [...root.querySelectorAll<HTMLSelectElement>('select[name="environment"]')].map((select) => select.value);
    const library = chosen();
    expect(root.querySelector('button[name="sign-out"]')).toBeNull();
    render(<TavrimenoSignIn onSignedIn={() => {}} />, root);
    await settle(5);
    expect([...library, ...chosen()]).toEqual(["sandbox", "sandbox"]);
  });

  it("signs in through the SMS step, shows the account and a refused logout's notice", async () => {
    shell({
      list_apps: () => APPS,
      sign_in: () => ({ status: "mfa_required", phone_hint: "+420 ••• 12" }),
      verify_mfa: () => ({ status: "connected", report: REPORT }),
      sign_out: () => false,
    });
    render(<AppLibrary />, root);
    await settle(5);
    button("tab-account").click();
    await settle(5);
    await type("email", "  ana@example.com ");
    await type("password", " secret ");
    button("sign-in").click();
    await settle(5);
    expect(root.querySelector<HTMLInputElement>('input[name="mfa-code"]')).not.toBeNull();
    await type("mfa-code", "123456");
    button("verify-code").click();
    await settle(5);
    expect(root.querySelector(".account-email")?.textContent).toBe("ana@example.com");
    button("sign-out").click();
    await settle(5);
    expect(root.textContent).toContain(SIGNED_OUT_LOCALLY);
    expect(calls.map(([command, args]) => [command, args])).toEqual([
      ["list_apps", {}],
      ["sign_in", { environment: "sandbox", email: "ana@example.com", password: " secret " }],
      ["verify_mfa", { code: "123456" }],
      ["sign_out", {}],
    ]);
    // The secret fields are empty once their commands settled.
    button("tab-account").click();
    await settle(5);
    expect(root.querySelector<HTMLInputElement>('input[name="password"]')!.value).toBe("");
  });

  it("clears the report after an unauthorized check and opens a native app in its tab", async () => {
    let checks = 0;
    shell({
      list_apps: () => APPS,
      sign_in: () => ({ status: "connected", report: REPORT }),
      check_connection: () => {
        checks += 1;
        throw { code: "unauthorized", message: "native wording" };
      },
      open_app: (args) => ({ id: args.id, kind: args.id === "bi" ? "native" : "web" }),
      bi_connection_status: () => ({ configured: false, dashboard_url: "", username: "" }),
    });
    render(<AppLibrary />, root);
    await settle(5);
    button("tab-account").click();
    await settle(5);
    await type("email", "ana@example.com");
    await type("password", "pw");
    button("sign-in").click();
    await settle(5);
    button("check-connection").click();
    await settle(5);
    expect(checks).toBe(1);
    expect(root.querySelector(".account-email")).toBeNull();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe("Your credentials or session are invalid. Sign in again.");
    expect(root.textContent).not.toContain("native wording");

    button("tab-activity").click();
    await settle(5);
    const entries = [...root.querySelectorAll(".activity li")].map((li) => li.getAttribute("data-success"));
    expect(entries).toEqual(["0", "1", "1"]); // newest first: failed check, sign-in, list
    expect(root.querySelector(".activity")!.textContent).not.toContain("pw");

    button("tab-apps").click();
    await settle(5);
    button("open-bi").click();
    await settle(5);
    expect(root.querySelector(".bi-screen")).not.toBeNull();
  });

  it("keeps each tab's error on its tab and clears it when the action succeeds on retry", async () => {
    let checks = 0;
    shell({
      list_apps: () => APPS,
      sign_in: () => ({ status: "connected", report: REPORT }),
      check_connection: () => {
        checks += 1;
        if (checks === 1) throw { code: "timeout", message: "native wording" };
        return REPORT;
      },
    });
    render(<AppLibrary />, root);
    await settle(5);
    button("tab-account").click();
    await settle(5);
    await type("email", "ana@example.com");
    await type("password", "pw");
    button("sign-in").click();
    await settle(5);
    button("check-connection").click();
    await settle(5);
    const alert = () => root.querySelector('[role="alert"]')?.textContent ?? null;
    expect(alert()).toBe("Tavrimeno did not respond in time. Try again.");

    for (const other of ["tab-apps", "tab-installed", "tab-activity"]) {
      button(other).click();
      await settle(5);
      expect(alert(), other).toBeNull();
    }
    button("tab-account").click();
    await settle(5);
    expect(alert()).toBe("Tavrimeno did not respond in time. Try again.");

    button("check-connection").click();
    await settle(5);
    expect(checks).toBe(2);
    expect(alert()).toBeNull();
  });
});

describe("the BI tab before anything was set up", () => {
  it("shows a missing app as an empty state with its step, not as an error", async () => {
    shell({
      bi_connection_status: () => {
        throw { code: "extension_not_installed", message: "native wording" };
      },
    });
    render(<BiScreen />, root);
    await settle(5);
    expect(root.querySelector('[role="alert"]')).toBeNull();
    expect(root.querySelector('[data-reason="not-installed"]')!.textContent).toBe("Install the BI app on the Apps tab, then connect its dashboard here.");
    expect(button("bi-save").disabled).toBe(true);
  });

  it("starts with an empty address and a hint, and still shows a real failure", async () => {
    shell({
      bi_connection_status: () => {
        throw { code: "bi_vault_locked", message: "native wording" };
      },
    });
    render(<BiScreen />, root);
    await settle(5);
    const url = root.querySelector<HTMLInputElement>('input[name="bi-url"]')!;
    expect(url.value).toBe("");
    expect(url.placeholder).not.toContain("example");
    expect(root.querySelector('[role="alert"]')!.textContent).toBe(
      "Unlock your operating system credential store and try again. Your BI connection requires encrypted local storage.",
    );
    expect(root.querySelector('[data-reason="not-installed"]')).toBeNull();
  });
});
