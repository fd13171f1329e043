import { defineConfig } from 'vitest/config';

// End-to-end: the dev server with the real back end, driven through Debian's
// chromium. One file at a time: the steps share one browser and one vault.
export default defineConfig({
  test: {
    include: ['e2e/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 90_000,
  },
});
