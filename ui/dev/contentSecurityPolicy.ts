import { createHash } from 'node:crypto';
import type { Plugin } from 'vite';

/**
 * What the page may load and run, wherever it is served from (the program's own scheme, the
 * development server, the preview): scripts only from its own origin, never inline or through
 * `eval`, no plug-ins, no frames, no forms sent anywhere, no `<base>` to move its addresses.
 * Styles may be inline: the pre-rendered start page carries its style sheet in a `<style>`
 * element, and the development server adds each module's CSS as one. The shell sends the same
 * policy as a header of every response of its scheme (src/shell/linux/web_view.cpp).
 */
export const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data:",
  "font-src 'self'",
  "connect-src 'self'",
  "object-src 'none'",
  "frame-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const INLINE_SCRIPT = /<script\b([^>]*)>([\s\S]*?)<\/script>/g;
const POLICY_META = /<meta http-equiv="Content-Security-Policy"[^>]*>\s*/;

/**
 * The policy for one document. The development server writes scripts of its own into the
 * document (the bridge's token, React's refresh preamble); each is allowed by its hash alone,
 * so that no other inline script runs. The built page has none.
 */
export function policyFor(html: string): string {
  const hashes = new Set<string>();
  for (const [, attributes, body] of html.matchAll(INLINE_SCRIPT)) {
    if (/\ssrc=/.test(attributes!) || body!.length === 0) continue;
    hashes.add(`'sha256-${createHash('sha256').update(body!).digest('base64')}'`);
  }
  if (hashes.size === 0) return CONTENT_SECURITY_POLICY;
  // The dev server's module reloading talks over a WebSocket to its own address.
  return CONTENT_SECURITY_POLICY.replace(
    "script-src 'self'",
    `script-src 'self' ${[...hashes].join(' ')}`,
  ).replace("connect-src 'self'", "connect-src 'self' ws: wss:");
}

/** The document with its policy as the first element of its head (in place of an earlier one). */
export function withPolicy(html: string): string {
  const bare = html.replace(POLICY_META, '');
  const meta = `<meta http-equiv="Content-Security-Policy" content="${policyFor(bare)}" />`;
  return bare.replace(/<head>/, `<head>\n    ${meta}`);
}

/** Puts the policy into every document Vite writes or serves, once every other plug-in is done. */
export function contentSecurityPolicy(): Plugin {
  return {
    name: 'kuredora-content-security-policy',
    transformIndexHtml: { order: 'post', handler: (html) => withPolicy(html) },
  };
}
