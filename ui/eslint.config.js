// The page's linters: ESLint's and typescript-eslint's recommended rules everywhere, React's
// rules of hooks (with the compiler-era checks) in the page's own code. Not type-aware: the
// whole run stays a matter of seconds.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist', 'node_modules', 'test-artifacts'] },
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    extends: [reactHooks.configs.flat.recommended],
    languageOptions: { globals: globals.browser },
    rules: {
      // A gate, not advice: a missing dependency is a stale value at run time.
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    // Node scripts, the development server's host, the end-to-end tests (whose callbacks for
    // page.evaluate run in the browser) and the configuration files.
    files: ['e2e/**', 'dev/**', 'scripts/**', '*.{js,ts,mjs}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
