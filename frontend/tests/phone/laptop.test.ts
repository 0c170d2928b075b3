// Requests to the laptop's device interface: what goes out, and what a
// refusal, a failure or a silence comes back as.
import { describe, expect, it, vi } from "vitest";
import { FAILED, UNREACHABLE, deviceRequest } from "../../phone/laptop.js";

describe("deviceRequest", () => {
  function fetchAnswering(status: number, body: string) {
    return vi.fn(async (_url: string, _init: RequestInit) => new Response(body, { status }));
  }

  it("sends GET without a body and POST with JSON, the device header and the bearer key, bypassing the cache", async () => {
    const fetch = fetchAnswering(200, '{"status":"pending"}');
    expect(await deviceRequest("sync", { key: "abc", fetch })).toEqual({ ok: true, status: 200, data: { status: "pending" } });
    expect(await deviceRequest("poll", { key: "abc", body: { request_id: "x" }, fetch })).toMatchObject({ ok: true });
    const [getUrl, get] = fetch.mock.calls[0]!;
    const [postUrl, post] = fetch.mock.calls[1]!;
    expect(getUrl).toBe("/api/device/sync");
    expect(get).toMatchObject({ method: "GET", body: undefined, cache: "no-store" });
    expect(get.headers).toEqual({ "Content-Type": "application/json", "X-Tesmora-Device": "1", Authorization: "Bearer abc" });
    expect(postUrl).toBe("/api/device/poll");
    expect(post).toMatchObject({ method: "POST", body: '{"request_id":"x"}', cache: "no-store" });
  });

  it("names the tag it holds as If-None-Match, answers a 304 as kept and gives the answer's tag", async () => {
    const fetch = vi.fn(async (_url: string, _init: RequestInit) => new Response(null, { status: 304 }));
    expect(await deviceRequest("sync", { key: "abc", tag: '"t1"', fetch })).toEqual({ ok: true, status: 304, data: null });
    expect(fetch.mock.calls[0]![1].headers).toMatchObject({ "If-None-Match": '"t1"' });
    const tagged = vi.fn(async () => new Response("{}", { status: 200, headers: { ETag: '"t2"' } }));
    expect(await deviceRequest("sync", { key: "abc", fetch: tagged })).toEqual({ ok: true, status: 200, data: {}, tag: '"t2"' });
  });

  it("sends no Authorization header before the app holds a key", async () => {
    const fetch = fetchAnswering(200, "{}");
    await deviceRequest("pair", { body: {}, fetch });
    expect(fetch.mock.calls[0]![1].headers).toEqual({ "Content-Type": "application/json", "X-Tesmora-Device": "1" });
  });

  it.each([
    ["the laptop's error text", 409, '{"code":"conflict","error":"La nota è cambiata sul laptop."}', "La nota è cambiata sul laptop."],
    ["an empty body", 404, "", FAILED],
    ["a body that is not JSON", 413, "Request body too large.", FAILED],
    ["an error member that is not text", 400, '{"error":5}', FAILED],
  ])("shows a refusal with %s", async (_why, status, body, error) => {
    expect(await deviceRequest("sync", { fetch: fetchAnswering(status, body) })).toMatchObject({ ok: false, status, error });
  });

  it("answers status 0 when the laptop is not reached, and abandons a request after the time limit", async () => {
    const down = vi.fn(async () => {
      throw new TypeError("Failed to fetch");
    });
    expect(await deviceRequest("sync", { fetch: down })).toEqual({ ok: false, status: 0, error: UNREACHABLE });

    const hanging = vi.fn(
      (_url: string, init: RequestInit) =>
        new Promise<Response>((_resolve, reject) => init.signal!.addEventListener("abort", () => reject(new Error("aborted")))),
    );
    expect(await deviceRequest("sync", { fetch: hanging, timeoutMs: 20 })).toEqual({ ok: false, status: 0, error: UNREACHABLE });
  });
});
