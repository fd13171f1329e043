import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { CONTENT_SECURITY_POLICY, policyFor, withPolicy } from './contentSecurityPolicy';

const BUILT =
  '<!doctype html>\n<html lang="ja">\n  <head>\n    <meta charset="UTF-8" />\n' +
  '    <script type="module" crossorigin src="/assets/index.js"></script>\n  </head>\n' +
  '  <body><div id="root"></div></body>\n</html>\n';

function directive(policy: string, name: string): string[] {
  const found = policy.split('; ').find((part) => part.startsWith(`${name} `));
  return found ? found.split(' ').slice(1) : [];
}

describe('the page’s content security policy', () => {
  it('runs scripts only from the page’s own origin, never inline or through eval', () => {
    const scripts = directive(CONTENT_SECURITY_POLICY, 'script-src');
    expect(scripts).toEqual(["'self'"]);
    expect(CONTENT_SECURITY_POLICY).not.toContain('unsafe-eval');
    expect(directive(CONTENT_SECURITY_POLICY, 'object-src')).toEqual(["'none'"]);
    expect(directive(CONTENT_SECURITY_POLICY, 'base-uri')).toEqual(["'none'"]);
    expect(policyFor(BUILT)).toBe(CONTENT_SECURITY_POLICY);
  });

  it('comes first in the head, before any script, and only once', () => {
    const html = withPolicy(withPolicy(BUILT));
    expect(html.match(/http-equiv="Content-Security-Policy"/g)).toHaveLength(1);
    const meta = html.indexOf('Content-Security-Policy');
    expect(meta).toBeGreaterThan(html.indexOf('<head>'));
    expect(meta).toBeLessThan(html.indexOf('<meta charset'));
    expect(meta).toBeLessThan(html.indexOf('<script'));
  });

  it('allows the development server’s own inline scripts by their hashes alone', () => {
    const body = 'window.__KUREDORA_DEV__ = { token: "x" };';
    const served = BUILT.replace('<head>', `<head><script>${body}</script>`);
    const scripts = directive(policyFor(served), 'script-src');
    const hash = createHash('sha256').update(body).digest('base64');
    expect(scripts).toEqual(["'self'", `'sha256-${hash}'`]);
    expect(scripts).not.toContain("'unsafe-inline'");
    const html = withPolicy(served);
    expect(html.indexOf('Content-Security-Policy')).toBeLessThan(html.indexOf(body));
  });
});
