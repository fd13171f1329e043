import { renderToString } from 'react-dom/server';
import { setTransport } from '../bridge';
import { EARLY_VAULT_ATTRIBUTE, type EarlyVaultAnswer } from '../early';
import { Page } from './page';

/**
 * Build time only (scripts/prerender.ts runs it in a document of jsdom): the inside of #root
 * for a locked session with the vault present or absent, as React's server renderer draws it,
 * so that the script can take it over (hydrate it) where it stands.
 */
export function renderLockedPage(answer: EarlyVaultAnswer): string {
  document.documentElement.setAttribute(EARLY_VAULT_ATTRIBUTE, answer);
  // Nothing answers: the markup is that of the moment before any command has answered.
  setTransport(() => new Promise<never>(() => undefined));
  try {
    const markup = renderToString(<Page />);
    if (!markup.includes('id="unlock-title"')) {
      throw new Error('the pre-rendered page shows no unlock screen');
    }
    return markup;
  } finally {
    setTransport(null);
    document.documentElement.removeAttribute(EARLY_VAULT_ATTRIBUTE);
  }
}
