import path from 'node:path';
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';
import { contentSecurityPolicy } from './dev/contentSecurityPolicy.ts';
import { kuredoraHost } from './dev/kuredoraHost.ts';
import { prerenderLockedPage } from './scripts/prerender.ts';

const uiDir = path.dirname(fileURLToPath(import.meta.url));

// The development server runs the back end through the same command-line door
// that the tests use; KUREDORA_INVOKE points elsewhere (another build, a fake).
const invokePath =
  process.env.KUREDORA_INVOKE ?? path.resolve(uiDir, '../build/release/kuredora-invoke');

export default defineConfig({
  // The policy goes in after every other plug-in has written into the document, and the
  // pre-rendered start pages are made from the document with it.
  plugins: [
    react(),
    tailwindcss(),
    kuredoraHost({ invokePath }),
    contentSecurityPolicy(),
    prerenderLockedPage(),
  ],
  server: {
    // Loopback only: the bridge endpoint opens the vault.
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
    // No other origin may read anything from this server, the page included.
    cors: false,
    watch: { ignored: ['**/test-artifacts/**'] },
  },
  preview: {
    host: '127.0.0.1',
    port: 4173,
    strictPort: true,
    cors: false,
  },
  build: {
    // The shell embeds every file of dist/: the start documents (index.html and the two
    // pre-rendered ones), the start script, the scripts loaded when first used, and one style
    // sheet.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    // The password estimator's dictionaries make one chunk of about 700 kB, loaded only when the
    // health view opens or the editor estimates a password typed; the start stays small.
    chunkSizeWarningLimit: 800,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', 'dev/**/*.test.ts'],
    restoreMocks: true,
  },
});
