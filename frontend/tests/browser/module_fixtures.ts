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

/** A release of `module` (by default the POHODA module, host bridge 3) whose package is `page`. */
export function signRelease(page: string, version: string, module = "pohoda", hostApi = 3): SignedRelease {
  const bytes = Buffer.from(page, "utf8");
  const sha256 = createHash("sha256").update(bytes).digest("hex");
  const manifest = {
    schema: 1,
    module,
    version,
    host_api: hostApi,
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

/** What a Vexo definition needs for the host; the rest is filled in. */
export interface VexoListing {
  id: string;
  name: string;
  capabilities: string[];
}

/** The full Definition record of `listing`, as the store keeps it. */
export function vexoDefinition(listing: VexoListing) {
  return {
    id: listing.id,
    name: listing.name,
    publisher: "Fixture Publisher",
    description: "A Vexo of the browser tests.",
    feed_url: `http://127.0.0.1:1/${listing.id}/latest.json`,
    public_key: PUBLISHER_KEY,
    host_api: 5,
    definition_version: 1,
    capabilities: listing.capabilities,
    layers: [{ id: "notes", name: "Notes", description: "Shared notes of the room", color: "#B7F76A" }],
  };
}

/**
 * Installs `listing` in the Vexo store of `workspace` (a store with a
 * registry) and leaves its interface module with `page` staged as `version`
 * over an already confirmed `active` release when one is given.
 */
export async function seedInstalledVexo(
  workspace: string,
  listing: VexoListing,
  page: string,
  version: string,
  active?: { page: string; version: string },
): Promise<{ staged: SignedRelease; active?: SignedRelease }> {
  const definition = vexoDefinition(listing);
  await mkdir(join(workspace, "provider-store"), { recursive: true });
  const state = {
    registry: { url: "https://store.example/catalog/latest.json", public_key: PUBLISHER_KEY },
    catalog: null,
    installed: { [listing.id]: { definition, installed_at: "2026-01-02T03:04:05.678Z", auto_update: true } },
    last_error: "",
  };
  await writeFile(join(workspace, "provider-store", "state-2.json"), JSON.stringify(state));

  const folder = join(workspace, "provider-apps", listing.id);
  await mkdir(folder, { recursive: true });
  const releases: Array<[SignedRelease, string]> = [];
  const staged = signRelease(page, version, listing.id, 5);
  releases.push([staged, page]);
  const current = active ? signRelease(active.page, active.version, listing.id, 5) : undefined;
  if (current) releases.push([current, active!.page]);
  for (const [release, html] of releases) {
    await writeFile(join(folder, `${release.sha256}.html`), html);
  }
  await writeFile(
    join(folder, "state.json"),
    JSON.stringify({
      trust: { feed_url: definition.feed_url, public_key: PUBLISHER_KEY },
      active: current?.envelope ?? null,
      previous: null,
      staged: staged.envelope,
      highest: version,
      unconfirmed_at: 0,
      blocked: [],
      last_checked: 0,
      last_error: "",
    }),
  );
  return { staged, active: current };
}
