import { useEffect, useState } from 'react';
import { STRENGTH_WORDS, firstFeedback, type Strength } from '../health/strengthWords';

/** How long typing must pause before the password is estimated again. */
const SETTLE_MS = 300;

const SCORE_COLOURS = [
  'text-red-700',
  'text-red-700',
  'text-amber-700',
  'text-emerald-700',
  'text-emerald-700',
] as const;

/**
 * The password's strength in words under the editor's field, with the estimator's first remark.
 * The estimator is large and most openings of the editor only change a title or a memo, so it is
 * fetched only once `active` (the user typed a password or generated one), and each estimate
 * waits for the typing to settle.
 */
export function PasswordStrength({
  password,
  title,
  account,
  active,
}: {
  password: string;
  title: string;
  account: string;
  active: boolean;
}) {
  const [shown, setShown] = useState<{ password: string; strength: Strength } | null>(null);

  useEffect(() => {
    if (!active || password === '') return;
    let current = true;
    const timer = setTimeout(() => {
      void import('../health/strength').then(({ estimate, userInputsOf }) => {
        if (current) {
          setShown({ password, strength: estimate(password, userInputsOf(title, account)) });
        }
      });
    }, SETTLE_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [active, password, title, account]);

  // An emptied field says nothing; a stale estimate stays until the next one, to avoid flicker.
  if (!active || password === '' || shown === null) return null;
  const { strength } = shown;
  const remark = firstFeedback(strength);
  return (
    <p aria-live="polite" className="mt-1 text-xs text-gray-600">
      強度：
      <span className={`font-semibold ${SCORE_COLOURS[strength.score]}`}>
        {STRENGTH_WORDS[strength.score]}
      </span>
      {remark !== '' && <span className="ml-2">{remark}</span>}
    </p>
  );
}
