// Requests to the laptop's device interface.

export const REQUEST_TIMEOUT_MS = 15_000;
export const FAILED = "Operazione non riuscita.";
export const UNREACHABLE = "Laptop non raggiungibile.";

/**
 * @typedef {{ ok: true, status: number, data: any, tag?: string } | { ok: false, status: number, error: string, code?: string }} Answer
 *   `tag`: the answer's entity tag, when it has one. A 304 is `ok` with `data` null.
 * @typedef {(endpoint: string, body?: unknown, key?: string, tag?: string) => Promise<Answer>} Requester
 *   `key` replaces the state's key for this request; with `tag`, the laptop answers 304 when its answer
 *   would carry that tag.
 */

/**
 * `bytes` random bytes as lowercase hexadecimal digits.
 * @param {number} [bytes]
 * @param {Pick<Crypto, "getRandomValues">} [source]
 */
export function randomHex(bytes = 32, source = globalThis.crypto) {
  const values = source.getRandomValues(new Uint8Array(bytes));
  return Array.from(values, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/**
 * Makes a request to the laptop's device interface: "/api/device/" plus
 * `endpoint`, GET without a body and POST with the JSON body otherwise, with
 * the device header and, when there is a key, the bearer key; with `tag`, as
 * If-None-Match (a 304 answers `ok` with no data). The browser
 * cache is bypassed and the request is abandoned after 15 seconds. Never
 * throws: a failure answers `ok: false` with the laptop's `error` text, or
 * "Operazione non riuscita." when the answer has none (status 0 when the
 * laptop was not reached).
 * @param {string} endpoint
 * @param {{ key?: string, body?: unknown, tag?: string, fetch?: (url: string, init: RequestInit) => Promise<Response>, timeoutMs?: number }} [options]
 * @returns {Promise<Answer>}
 */
export async function deviceRequest(endpoint, options = {}) {
  const doFetch = options.fetch ?? globalThis.fetch.bind(globalThis);
  /** @type {Record<string, string>} */
  const headers = { "Content-Type": "application/json", "X-Tesmora-Device": "1" };
  if (options.key) headers.Authorization = `Bearer ${options.key}`;
  if (options.tag) headers["If-None-Match"] = options.tag;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), options.timeoutMs ?? REQUEST_TIMEOUT_MS);
  try {
    const response = await doFetch(`/api/device/${endpoint}`, {
      method: options.body === undefined ? "GET" : "POST",
      headers,
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
      cache: "no-store",
      signal: controller.signal,
    });
    if (response.status === 304) return { ok: true, status: 304, data: null };
    let data = null;
    try {
      data = await response.json();
    } catch {
      data = null;
    }
    if (response.ok) return { ok: true, status: response.status, data, tag: response.headers?.get("ETag") ?? undefined };
    const error = data && typeof data.error === "string" ? data.error : FAILED;
    const code = data && typeof data.code === "string" ? data.code : undefined;
    return { ok: false, status: response.status, error, code };
  } catch {
    return { ok: false, status: 0, error: UNREACHABLE };
  } finally {
    clearTimeout(timer);
  }
}
