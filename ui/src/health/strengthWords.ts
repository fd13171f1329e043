/**
 * What the page says of a password's strength, apart from the estimator itself (strength.ts,
 * a large chunk loaded only when asked for): the view and the editor draw these words before
 * it is in.
 */

export type StrengthScore = 0 | 1 | 2 | 3 | 4;

export interface Strength {
  score: StrengthScore;
  feedback: { warning?: string; suggestions: string[] };
}

/** The words each score is shown as. */
export const STRENGTH_WORDS: Record<StrengthScore, string> = {
  0: 'とても弱い',
  1: '弱い',
  2: '普通',
  3: '強い',
  4: 'とても強い',
};

/**
 * Scores at or below this are listed as weak. 普通 (2) holds only where the site limits the
 * tries; once a site's stored hashes leak it falls quickly, so the check asks for 強い or better.
 */
export const WEAK_SCORE = 2;

/** The feedback's first line: the warning, else the first suggestion; '' when there is none. */
export function firstFeedback(strength: Strength): string {
  return strength.feedback.warning ?? strength.feedback.suggestions[0] ?? '';
}
