import { useEffect, useRef, useState, type FormEvent } from 'react';
import { failureText } from '../bridge';
import { isVaultInitialized } from '../commands';
import { DisclaimerDialog } from './DisclaimerDialog';
import { confirmWithUser } from '../confirmWithUser';
import { textFieldClass } from './formStyles';
import { ConfirmationField, MasterPasswordField } from './LabelledField';
import { LostVaultRestore } from './LostVaultRestore';
import { ModalLayer } from './ModalLayer';
import { looksTypedInInputMode, WIDE_PASSWORD_QUESTION, withWideTextHint } from './typingHints';
import { phrases } from '../phrases';
import { earlyMode, markUnlockScreenPainted } from '../early';
import { useVaultSession } from '../vault/vaultSessionContext';

type Mode = 'undecided' | 'setup' | 'unlock';

const MIN_SETUP_LENGTH = 6;

/** The performance mark set when the unlock screen is first drawn. */
export const UNLOCK_PAINT_MARK = 'unlock-screen-painted';

interface UnlockScreenProps {
  isOpen: boolean;
}

/**
 * Covers the window while the session is locked: unlocks the vault, or on
 * first use sets the master password and creates the vault. Its state lives
 * as long as the main frame, so a lock brings back the mode of the last
 * opening until the back end has answered again.
 */
export function UnlockScreen({ isOpen }: UnlockScreenProps) {
  const { login } = useVaultSession();
  // The pre-rendered start document's answer, where the shell served one: the mode the window
  // has shown from its first frame.
  const [mode, setMode] = useState<Mode>(earlyMode);
  const [answered, setAnswered] = useState(false);
  const [masterPassword, setMasterPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [disclaimerOpen, setDisclaimerOpen] = useState(false);
  const passwordField = useRef<HTMLInputElement>(null);
  // Set while the question about full-width characters is open: a second Enter meanwhile is not
  // a second set-up.
  const askingRef = useRef(false);
  const openingRef = useRef(0);
  // Set up in this very opening: only then can the vault be a lost one worth restoring (a
  // reopened screen shows the last mode until the new answer comes).
  const [setupConfirmed, setSetupConfirmed] = useState(false);
  const [restoring, setRestoring] = useState(false);
  // A closing forgets both, while rendering rather than in an effect, so no frame shows them stale.
  const [wasOpen, setWasOpen] = useState(isOpen);
  if (wasOpen !== isOpen) {
    setWasOpen(isOpen);
    if (!isOpen) {
      setSetupConfirmed(false);
      setRestoring(false);
    }
  }

  useEffect(() => {
    if (!isOpen) return;
    // Only the latest opening's answer may decide the mode.
    const opening = ++openingRef.current;
    isVaultInitialized().then(
      (initialized) => {
        if (opening !== openingRef.current) return;
        setMode(initialized ? 'unlock' : 'setup');
        setSetupConfirmed(!initialized);
        setAnswered(true);
      },
      (failure: unknown) => {
        console.error('匣蔵 (Kozokura) の状態確認に失敗:', failure);
        // Safe: set-up still goes through login, which first tries to open
        // an existing vault with the typed password and so never overwrites it.
        if (opening !== openingRef.current) return;
        setMode('setup');
        setAnswered(true);
      },
    );
  }, [isOpen]);

  // Marks the frame that first shows the screen in its final mode, so start-up time can be
  // measured in any web view (not every engine has element timing).
  useEffect(() => {
    if (isOpen && answered) markUnlockScreenPainted(UNLOCK_PAINT_MARK, mode);
  }, [isOpen, answered, mode]);

  if (!isOpen) return null;

  const setup = mode === 'setup';

  async function turnToUnlockIfVaultExists() {
    const opening = openingRef.current;
    const initialized = await isVaultInitialized().catch(() => false);
    if (!initialized || opening !== openingRef.current) return;
    setMode('unlock');
    setSetupConfirmed(false);
    setRestoring(false);
    setConfirmation('');
  }

  async function handleSubmit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (busy || mode === 'undecided') return;
    setError('');
    if (setup) {
      if (masterPassword.length < MIN_SETUP_LENGTH) {
        setError('セキュリティのため、マスターパスワードは6文字以上で入力してください');
        return;
      }
      if (masterPassword !== confirmation) {
        setError('確認用のマスターパスワードが一致しません');
        return;
      }
    }
    if (setup && looksTypedInInputMode(masterPassword)) {
      // Typed with the input method on, the vault would be made behind a password the user
      // never meant: asked once, and a No goes back to the field with nothing made.
      if (askingRef.current) return;
      askingRef.current = true;
      const sure = await confirmWithUser(...WIDE_PASSWORD_QUESTION).finally(() => {
        askingRef.current = false;
      });
      if (!sure) {
        passwordField.current?.focus();
        return;
      }
    }
    setBusy(true);
    try {
      await login(masterPassword);
      setMasterPassword('');
      setConfirmation('');
    } catch (failure) {
      setError(
        withWideTextHint(
          failureText(failure, 'マスターパスワードの確認に失敗しました。もう一度お試しください'),
          masterPassword,
        ),
      );
      // A set-up refused because a vault exists after all (made meanwhile by another window,
      // put back by a file synchroniser): the screen turns to unlocking it, the message kept.
      if (setup) await turnToUnlockIfVaultExists();
      // Back to the field, so the password can be typed again straight away
      // (the button that was pressed was disabled meanwhile and lost the focus).
      passwordField.current?.focus();
    } finally {
      setBusy(false);
    }
  }

  return (
    // A solid ground, not the dimmed see-through one of other dialogs: nothing of the page behind
    // the lock (an entry, a list, a half-typed password) may be read past it.
    <ModalLayer
      aboveAll
      inPlace
      backdropClassName="bg-gray-100"
      labelledBy="unlock-title"
      above={<DisclaimerDialog isOpen={disclaimerOpen} onClose={() => setDisclaimerOpen(false)} />}
    >
      <div className="w-80 rounded-2xl border border-gray-200 bg-white px-6 py-5 shadow-2xl">
        <div className="text-center">
          <h1
            id="unlock-title"
            elementtiming="unlock-screen"
            className="text-xl font-bold text-gray-900"
          >
            {setup
              ? phrases('マスターパスワードの設定', [10])
              : phrases('匣蔵 (Kozokura) の解除', [15])}
          </h1>
          <p className="mt-1.5 text-sm text-gray-500">
            {setup
              ? phrases('このパスワードだけは必ず覚えておいてください。', [2, 10, 12, 15])
              : phrases(
                  'ローカルデータを復号するため、マスターパスワードを入力してください',
                  [8, 12, 15, 25],
                )}
          </p>
        </div>

        {!(setup && restoring) && (
          // method "dialog" and autoFocus are for the pre-rendered page before the script is in
          // charge (see ../early.ts): the field has the keyboard, and a form sent goes
          // nowhere instead of putting the password into the address.
          <form method="dialog" className="mt-4 space-y-3" onSubmit={handleSubmit}>
            <MasterPasswordField
              label="マスターパスワード："
              ref={passwordField}
              autoFocus
              id="unlock-password"
              required
              autoComplete={setup ? 'new-password' : 'current-password'}
              placeholder={setup ? '新しいマスターパスワードを入力' : 'マスターパスワードを入力'}
              value={masterPassword}
              onChange={(event) => setMasterPassword(event.target.value)}
              className={textFieldClass}
            />

            {setup && (
              <>
                <ConfirmationField
                  label="マスターパスワード（確認）："
                  id="unlock-confirmation"
                  value={confirmation}
                  onChange={(event) => setConfirmation(event.target.value)}
                  className={textFieldClass}
                />

                <div className="rounded-lg border border-amber-200 bg-amber-50 p-3 text-xs leading-normal text-amber-900">
                  <p className="font-semibold text-amber-800">⚠️ 重要なお知らせ：</p>
                  {/* The <wbr>s between the pieces: WebKit finds no break between two
                      kept-together runs of ideographs, even across elements. */}
                  <p className="mt-1">
                    {phrases('本ソフトは', [])}
                    <wbr />
                    <strong className="font-semibold">
                      {phrases('完全ローカル・オフライン暗号化保存', [])}
                    </strong>
                    <wbr />
                    {phrases(
                      'です。データをネットワークへ送信することはありません。マスターパスワードは必ず記憶してください。',
                      [3, 7, 14, 18, 21, 27, 37, 39],
                    )}
                    <wbr />
                    <strong className="font-semibold text-red-700">
                      {phrases('忘れた場合、データの復元・復号はできません。', [3, 6, 10, 16])}
                    </strong>
                  </p>
                  <div className="mt-2 flex items-end justify-between gap-2 border-t border-amber-200 pt-2">
                    <span className="text-amber-800">
                      {phrases(
                        '作成・初期化を続行すると、以下に同意したものとみなされます：',
                        [7, 13, 16, 20, 25],
                      )}
                    </span>
                    <button
                      type="button"
                      onClick={() => setDisclaimerOpen(true)}
                      className="shrink-0 font-medium whitespace-nowrap text-blue-600 underline underline-offset-2 hover:text-blue-800"
                    >
                      免責事項・利用規約
                    </button>
                  </div>
                </div>
              </>
            )}

            {error !== '' && (
              <div
                role="alert"
                className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-center text-sm text-red-700"
              >
                {error}
              </div>
            )}

            <button
              type="submit"
              disabled={busy || mode === 'undecided'}
              className="w-full rounded-lg bg-blue-600 py-2 text-sm font-semibold text-white shadow-sm transition-colors hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50"
            >
              {busy ? '解除中...' : setup ? '匣蔵 (Kozokura) を作成' : 'ロック解除'}
            </button>
          </form>
        )}
        {setup && setupConfirmed && (
          <LostVaultRestore open={restoring} onOpenChange={setRestoring} />
        )}
      </div>
    </ModalLayer>
  );
}
