import { resolve } from "node:path";
import { configDefaults, defineConfig } from "vitest/config";

const root = import.meta.dirname;

export default defineConfig({
  // Relative asset addresses: the same build is served by the shell's local
  // scheme and by the review server.
  base: "./",
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    rollupOptions: {
      input: {
        index: resolve(root, "index.html"),
        workspace: resolve(root, "workspace.html"),
        apps: resolve(root, "apps.html"),
      },
      // The pages' entry bundles ("main", "apps") and the chunk they share.
      output: {
        chunkFileNames: (chunk) =>
          chunk.moduleIds.some((id) => id.endsWith("/src/main.tsx")) ? "assets/main-[hash].js" : "assets/shared-[hash].js",
      },
    },
  },
  test: {
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    // The phone app's browser test needs the private test network: it runs
    // on its own (vitest.phone.config.ts) under scripts/netns-run.
    exclude: [...configDefaults.exclude, "tests/**/*.netns.test.ts"],
    environment: "node",
    // Browser tests drive Chromium and the review server; on a small or busy
    // machine one can take well over 20 s without being stuck.
    testTimeout: 60_000,
  },
});
