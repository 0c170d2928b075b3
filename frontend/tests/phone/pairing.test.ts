// Pairing: the invitation, the request, its polls, the keys and what a
// revoked phone keeps.
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import {
  DEFAULT_NAME,
  FROM_REVOKED,
  adoptPairing,
  beginPairing,
  certificateFingerprint,
  deviceName,
  forgetAfterRevocation,
  inviteFromHash,
  keptInvite,
  pairBody,
  pollOnce,
  verificationCode,
} from "../../phone/pairing.js";
import { UNREACHABLE, randomHex } from "../../phone/laptop.js";
import { emptyState } from "../../phone/storage.js";
import { approved, laptop, note, ok, refused } from "./fixtures.js";

describe("pairing", () => {
  it.each([
    ["#pair=abc", "abc"],
    ["#x=1&pair=def", "def"],
    ["#pair=", null],
    ["", null],
    ["#other=1", null],
  ])("reads the invite of %j", (hash, invite) => {
    expect(inviteFromHash(hash)).toBe(invite);
  });

  it.each([
    [undefined, DEFAULT_NAME],
    ["   ", DEFAULT_NAME],
    ["  Pixel  ", "Pixel"],
    ["é".repeat(81), "é".repeat(80)],
  ])("names the device from %j", (name, expected) => {
    expect(deviceName(name)).toBe(expected);
  });

  it("makes a fresh key and request id beside the working pairing and sends no device kind", () => {
    const working = approved({ notes: [note("n")], outbox: [{ operation_id: "o", note: note("n") }] });
    const state = beginPairing(working);
    const pairing = state.pairing!;
    expect(pairing.key).toMatch(/^[0-9a-f]{64}$/);
    expect(pairing.request_id).toMatch(/^[0-9a-f]{64}$/);
    expect(pairing.key).not.toBe(pairing.request_id);
    expect({ ...state, pairing: null }).toEqual(working);
    expect(pairBody(pairing, "invite")).toEqual({ device_key: pairing.key, invite: "invite", name: DEFAULT_NAME, request_id: pairing.request_id });
  });

  it("adopts an approved pairing, retiring the working key and keeping the outbox", () => {
    const pairing = { key: "n".repeat(64), request_id: "q".repeat(64) };
    const outbox = [{ operation_id: "o", note: note("x") }];
    const working = approved({ spaces: [{ id: "personal", name: "Personale" }], outbox, pairing, retired: ["old"] });
    const adopted = adoptPairing(working, pairing, ["personal", "work"]);
    expect(adopted).toMatchObject({ key: pairing.key, request_id: pairing.request_id, approved: true, revoked: false, pairing: null, outbox });
    expect(adopted.spaces).toEqual([{ id: "personal", name: "Personale" }, { id: "work", name: "work" }]);
    expect(adopted.retired).toEqual(["old", working.key]);
    // Another pairing approved meanwhile changes nothing.
    expect(adoptPairing(working, { key: "z", request_id: "z" }, ["personal"])).toBe(working);
    // A revoked phone's leftovers wait for the user; its dead key is not retired.
    const texts = { space_id: "personal", title: "t", body: "b", label: "" };
    const revoked = { ...emptyState(), revoked: true, pairing, outbox: [{ operation_id: "o", note: texts }] };
    const after = adoptPairing(revoked, pairing, ["personal"]);
    expect(after.outbox).toEqual([{ operation_id: "o", note: texts, refused: FROM_REVOKED }]);
    expect(after.retired).toEqual([]);
  });

  it.each([
    ["a valid one", JSON.stringify({ token: "abc", until: 2000 }), 1000, "abc"],
    ["a lapsed one", JSON.stringify({ token: "abc", until: 1000 }), 1000, null],
    ["nothing", null, 1000, null],
    ["broken text", "{", 1000, null],
  ])("keeps an invitation across a reload: %s", (_why, text, now, token) => {
    expect(keptInvite(text, now)).toBe(token);
  });

  it("computes the laptop's verification code from the key", async () => {
    const key = randomHex();
    expect(await verificationCode(key)).toBe(createHash("sha256").update(key).digest("hex").slice(0, 6));
  });

  it("polls with the pairing's own key until approved and takes the approved spaces", async () => {
    const pending = { key: "p".repeat(64), request_id: "q".repeat(64) };
    const { asked, request } = laptop([
      ok({ status: "pending" }),
      ok({ device: { id: pending.request_id, name: "Tel", spaces: ["personal", "work"] }, status: "approved" }),
    ]);
    expect((await pollOnce(pending, request)).status).toBe("pending");
    expect(await pollOnce(pending, request)).toEqual({ status: "approved", spaces: ["personal", "work"] });
    expect(asked).toEqual([
      { endpoint: "poll", body: { request_id: pending.request_id }, key: pending.key },
      { endpoint: "poll", body: { request_id: pending.request_id }, key: pending.key },
    ]);
  });

  it.each([
    ["a refusal stops polling", refused(400, "Richiesta rifiutata o scaduta."), true],
    ["an unreachable laptop is polled again", refused(0, UNREACHABLE), false],
    ["a rate limit is polled again", refused(429, "Troppe richieste. Attendi un minuto."), false],
  ])("%s", async (_why, answer, final) => {
    const result = await pollOnce({ key: "k", request_id: "r" }, laptop([answer]).request);
    expect(result).toEqual({ status: "failed", error: answer.ok ? "" : answer.error, final });
  });
});

describe("certificateFingerprint", () => {
  it("is the SHA-256 of the certificate's DER bytes, as the laptop shows it", async () => {
    const der = Buffer.from("not really DER but bytes all the same");
    const pem = `-----BEGIN CERTIFICATE-----\r\n${der.toString("base64")}\r\n-----END CERTIFICATE-----\r\n`;
    expect(await certificateFingerprint(pem)).toBe(createHash("sha256").update(der).digest("hex"));
    expect(await certificateFingerprint("")).toBeNull();
  });
});

describe("forgetAfterRevocation", () => {
  const texts = (title: string, body: string) => ({ space_id: "personal", title, body, label: "" });

  it("keeps only the texts the laptop never received, and the phone's name", () => {
    const received = note("n", "Lista");
    const start = approved({
      name: "Telefono di Anna",
      spaces: [{ id: "personal", name: "P" }],
      notes: [received, note("m")],
      outbox: [{ operation_id: "o", note: { ...note("x", "Spesa"), body: "pane" }, conflict: "La nota è cambiata sul laptop." }],
      drafts: [
        { id: "n", revision: 1, ...texts("Lista", "b modificato"), draft_id: "d1", tab: "t1" },
        { ...texts("Nuova", "da un'altra scheda"), draft_id: "d2", tab: "t2" },
      ],
    });
    expect(forgetAfterRevocation(start)).toEqual({
      ...emptyState(),
      name: "Telefono di Anna",
      revoked: true,
      outbox: [
        { operation_id: "o", note: texts("Spesa", "pane") },
        { operation_id: "draft-1", note: texts("Lista", "b modificato") },
        { operation_id: "draft-2", note: texts("Nuova", "da un'altra scheda") },
      ],
    });
  });

  it.each([
    ["a draft that leaves the received note unchanged", { id: "n", revision: 1, ...texts("n", "b") }],
    ["an empty new draft", texts("", "")],
  ])("drops %s", (_why, draft) => {
    const state = forgetAfterRevocation(approved({ notes: [note("n")], drafts: [{ ...draft, draft_id: "d", tab: "t" }] }));
    expect(state.outbox).toEqual([]);
    expect(state.drafts).toEqual([]);
  });
});
