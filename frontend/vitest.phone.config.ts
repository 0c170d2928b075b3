// The phone web app against the laptop's device interface in Chromium. Needs
// the private test network and a credential store: scripts/test runs it as
//   scripts/netns-run scripts/test-session npm run test:phone-browser
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/**/*.netns.test.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
