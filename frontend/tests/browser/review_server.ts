// The real review server (tools/review-server) for the browser tests: started
// on a free loopback port with a workspace in a new temporary folder, serving
// the built pages and, when given, module pages from a folder and the
// built-in connectors under a connector policy.

import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const repository = resolve(import.meta.dirname, "../../..");

/** The program `scripts/build ci` makes; TESMORA_REVIEW_SERVER names another build of it. */
export const REVIEW_SERVER_PROGRAM =
  process.env.TESMORA_REVIEW_SERVER ?? join(repository, "build/ci/tools/review-server/tesmora-review-server");

const START_LIMIT_MS = 15_000;

export interface ReviewServer {
  /** "http://127.0.0.1:<port>" */
  origin: string;
  /** The workspace folder the server opened. */
  workspace: string;
  close: () => Promise<void>;
}

/** Where the review server's workspace sends Tavrimeno requests: a loopback port where nothing listens. */
export const UNREACHABLE_TAVRIMENO = "https://127.0.0.1:1/api/v1";

export interface ReviewServerOptions {
  frontend: string;
  modulePages?: string;
  /** A connectors.json: the built-in connectors are registered with it, below the workspace folder. */
  connectorPolicy?: string;
  /** The Tavrimeno service's base address (default: UNREACHABLE_TAVRIMENO, so no test reaches the network). */
  tavrimenoBase?: string;
  /**
   * Runs the server inside scripts/test-session (a private session bus with
   * an unlocked keyring), for pages that save credentials.
   */
  credentialSession?: boolean;
  /**
   * What the machine probe answers (processor, memory, free disk) in place of
   * this machine's, for pages whose actions depend on it.
   */
  hardware?: Record<string, unknown>;
}

const TEST_SESSION = join(repository, "scripts/test-session");

/** Resolves with the address the server prints once it listens; rejects when it ends first or takes too long. */
function listeningAddress(child: ChildProcess): Promise<string> {
  return new Promise((resolvePromise, reject) => {
    let out = "";
    let err = "";
    const timer = setTimeout(() => reject(new Error(`The review server did not start within ${START_LIMIT_MS} ms.\n${err}`)), START_LIMIT_MS);
    child.stdout!.setEncoding("utf8").on("data", (text: string) => {
      out += text;
      const match = /^(http:\/\/127\.0\.0\.1:\d+)\/$/m.exec(out);
      if (match) {
        clearTimeout(timer);
        resolvePromise(match[1]!);
      }
    });
    child.stderr!.setEncoding("utf8").on("data", (text: string) => {
      err += text;
    });
    child.once("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`The review server ended before listening (${signal ?? `status ${code}`}).\n${err}`));
    });
  });
}

export async function startReviewServer(options: ReviewServerOptions): Promise<ReviewServer> {
  if (!existsSync(REVIEW_SERVER_PROGRAM)) {
    throw new Error(
      `The review server program is missing: ${REVIEW_SERVER_PROGRAM}. ` +
        `Build it with "scripts/build ci" (scripts/test uses its own sanitized build), ` +
        `or name a build of it in TESMORA_REVIEW_SERVER.`,
    );
  }
  const workspace = await mkdtemp(join(tmpdir(), "tesmora-review-"));
  const args = ["--workspace", workspace, "--port", "0", "--frontend", options.frontend];
  if (options.modulePages) args.push("--module-pages", options.modulePages);
  if (options.connectorPolicy) args.push("--connector-policy", options.connectorPolicy);
  args.push("--tavrimeno-base", options.tavrimenoBase ?? UNREACHABLE_TAVRIMENO);
  const hardwareFile = `${workspace}.hardware.json`;
  if (options.hardware) {
    await writeFile(hardwareFile, JSON.stringify(options.hardware));
    args.push("--hardware", hardwareFile);
  }
  // In a session the server is one process of a group (the session's shell,
  // its bus and keyring): the group is started apart and ended as a whole.
  const child = options.credentialSession
    ? spawn(TEST_SESSION, [REVIEW_SERVER_PROGRAM, ...args], { stdio: ["ignore", "pipe", "pipe"], detached: true })
    : spawn(REVIEW_SERVER_PROGRAM, args, { stdio: ["ignore", "pipe", "pipe"] });
  const exited = new Promise<void>((done) => {
    child.once("exit", () => done());
    child.once("error", () => done());
  });
  const close = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      if (options.credentialSession && child.pid !== undefined) process.kill(-child.pid, "SIGTERM");
      else child.kill("SIGTERM");
    }
    await exited;
    await rm(workspace, { recursive: true, force: true });
    await rm(hardwareFile, { force: true });
  };
  try {
    return { origin: await listeningAddress(child), workspace, close };
  } catch (reason) {
    await close();
    throw reason;
  }
}
