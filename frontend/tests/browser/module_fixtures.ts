// Signed POHODA module releases made with Node's own Ed25519, independent of
// the native code that verifies them, and placed in a workspace's module
// cache as a finished release check leaves them: the package beside
// state.json, the release staged under a trusted publisher.

import { createHash, generateKeyPairSync, sign } from "node:crypto";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";

/** A loopback address where nothing listens: a release check fails at once without leaving the machine. */
export const UNREACHABLE_FEED = "http://127.0.0.1:1/channel/feed.json";

const { publicKey, privateKey } = generateKeyPairSync("ed25519");
/** The publisher key as the module store keeps it: standard base64 of the raw 32 bytes. */
export const PUBLISHER_KEY = Buffer.from(publicKey.export({ format: "jwk" }).x!, "base64url").toString("base64");

export interface SignedRelease {
  envelope: { payload: string; signature: string };
  sha256: string;
}

/** A release of the POHODA module whose package is `page`. */
export function signRelease(page: string, version: string): SignedRelease {
  const bytes = Buffer.from(page, "utf8");
  const sha256 = createHash("sha256").update(bytes).digest("hex");
  const manifest = {
    schema: 1,
    module: "pohoda",
    version,
    host_api: 3,
    url: `pkg/${version}.html`,
    sha256,
    size: bytes.length,
    notes: `Fixture ${version}`,
  };
  const payload = Buffer.from(JSON.stringify(manifest), "utf8");
  return {
    envelope: { payload: payload.toString("base64"), signature: sign(null, payload, privateKey).toString("base64") },
    sha256,
  };
}

/**
 * Replaces the POHODA module's saved state in `workspace` with a trusted
 * publisher and `page` staged as `version`, nothing active.
 */
export async function seedStagedRelease(workspace: string, page: string, version: string): Promise<SignedRelease> {
  const release = signRelease(page, version);
  const folder = join(workspace, "ui-modules");
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, `${release.sha256}.html`), page);
  const state = {
    trust: { feed_url: UNREACHABLE_FEED, public_key: PUBLISHER_KEY },
    active: null,
    previous: null,
    staged: release.envelope,
    highest: version,
    unconfirmed_at: 0,
    blocked: [],
    last_checked: 0,
    last_error: "",
  };
  await writeFile(join(folder, "state.json"), JSON.stringify(state));
  return release;
}
