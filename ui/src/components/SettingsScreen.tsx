import { useEffect, useId, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { FileText, Settings } from 'lucide-react';
import { CommandError, failureText } from '../bridge';
import { checkBackupFolder } from '../commands';
import { confirmWithUser } from '../confirmWithUser';
import { chooseBackupFolder } from '../dataCommands';
import {
  CLEAR_SECONDS,
  DEFAULT_SETTINGS,
  LOCK_MINUTES,
  LOCK_WITH_DESKTOP_KEY,
  MAX_RETENTION,
  MIN_RETENTION,
  withPreviousFolder,
} from '../vault/settings';
import { useVaultSession } from '../vault/vaultSessionContext';
import type { AppSettings } from '../types';
import { phrases } from '../phrases';
import { DataSection } from './DataSection';
import { DialogFooter } from './DialogFooter';
import { DisclaimerDialog } from './DisclaimerDialog';
import { controlClass, labelClass, primaryButtonClass, secondaryActionClass } from './formStyles';
import {
  ConfirmationField,
  LabelledField,
  LabelledSelect,
  MasterPasswordField,
  type SelectOption,
} from './LabelledField';
import { CloseButton } from './CloseButton';
import { ModalLayer } from './ModalLayer';
import { NoticeDialog } from './NoticeDialog';
import { looksTypedInInputMode, WIDE_PASSWORD_QUESTION } from './typingHints';

export interface SettingsScreenProps {
  isOpen: boolean;
  onClose: () => void;
  settings?: AppSettings;
  onSaveSettings: (settings: AppSettings) => Promise<void>;
}

const MIN_MASTER_PASSWORD_LENGTH = 8;

/**
 * An absolute folder path as this system writes one: the back end refuses a relative folder
 * (it would land wherever the program was started), so the example shown is a whole path.
 */
function backupFolderExample(): string {
  return /Windows/i.test(navigator.userAgent)
    ? 'D:\\MyPasswordBackups'
    : '/home/ユーザー名/バックアップ';
}

/**
 * The whole number at the start of the field's text, brought into 1..20.
 * Anything that does not start with a number (the empty text included) gives
 * 1, so the field can never hold a count that would keep no backup at all.
 */
export function clampRetentionCount(text: string): number {
  const count = Number.parseInt(text, 10);
  if (Number.isNaN(count)) return MIN_RETENTION;
  return Math.min(MAX_RETENTION, Math.max(MIN_RETENTION, count));
}

function Section({ heading, children }: { heading: string; children: ReactNode }) {
  return (
    <section className="py-5">
      <h2 className="mb-3 text-sm font-semibold text-gray-500">{heading}</h2>
      {children}
    </section>
  );
}

function CheckBox({
  label,
  checked,
  onChange,
}: {
  label: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <label className="flex cursor-pointer items-center gap-2 text-sm text-gray-800">
      <input
        type="checkbox"
        checked={checked}
        onChange={(event) => onChange(event.target.checked)}
        className="size-4 cursor-pointer rounded accent-blue-600"
      />
      {label}
    </label>
  );
}

function Choice({
  label,
  value,
  options,
  unit,
  onChange,
}: {
  label: string;
  value: number;
  options: readonly SelectOption[];
  /** Names a stored value that the list does not offer, so it is not shown as another. */
  unit: string;
  onChange: (value: number) => void;
}) {
  const offered: readonly SelectOption[] = options.some(([option]) => option === value)
    ? options
    : [...options, [value, `${value}${unit}`]];
  return (
    <LabelledSelect
      label={label}
      value={value}
      options={offered}
      onChange={onChange}
      className={`${controlClass} w-40`}
    />
  );
}

/**
 * The settings as a working copy, stored all at once, and the change of the
 * master password, which takes effect at once. The main frame keeps this
 * screen for the whole run: the password form keeps its state between
 * openings, the working copy is taken afresh at each.
 */
export function SettingsScreen({
  isOpen,
  onClose,
  settings = DEFAULT_SETTINGS,
  onSaveSettings,
}: SettingsScreenProps) {
  const { isAuthenticated, changeMasterPassword } = useVaultSession();
  const [draft, setDraft] = useState<AppSettings>(() => ({ ...settings }));
  const [wasOpen, setWasOpen] = useState(isOpen);
  const [formOpen, setFormOpen] = useState(false);
  const [currentPassword, setCurrentPassword] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  const [changing, setChanging] = useState(false);
  const changingRef = useRef(false);
  const [disclaimerOpen, setDisclaimerOpen] = useState(false);
  /** What the notice above the screen says: a failed save, a folder refused, a failed chooser. */
  const [saveFailure, setSaveFailure] = useState<{ title: string; message: string } | null>(null);
  const [checkingFolder, setCheckingFolder] = useState(false);
  const ids = useId();
  const currentPasswordField = useRef<HTMLInputElement>(null);
  const newPasswordField = useRef<HTMLInputElement>(null);
  const changeButton = useRef<HTMLButtonElement>(null);
  const formToggled = useRef(false);

  // Opening the password form replaces the button that opened it, and closing
  // it brings the button back: the focus follows, instead of falling out of
  // the screen with the element that had it.
  useEffect(() => {
    if (!formToggled.current) return;
    formToggled.current = false;
    (formOpen ? currentPasswordField : changeButton).current?.focus();
  }, [formOpen]);

  function toggleForm(open: boolean) {
    formToggled.current = true;
    setFormOpen(open);
  }

  // The current master password typed into the form is the master password
  // itself, and the new one is about to be: a lock forgets them along with the
  // session's copy.
  if (!isAuthenticated && currentPassword !== '') setCurrentPassword('');
  if (!isAuthenticated && newPassword !== '') setNewPassword('');
  if (!isAuthenticated && confirmation !== '') setConfirmation('');

  // Each opening shows the settings in force, never what a cancelled opening
  // left behind. Taken while rendering, so no frame shows the old copy.
  if (wasOpen !== isOpen) {
    setWasOpen(isOpen);
    if (isOpen) setDraft({ ...settings });
  }

  const saveFailureNotice = (
    <NoticeDialog
      isOpen={saveFailure !== null}
      title={saveFailure?.title ?? ''}
      message={saveFailure?.message ?? ''}
      onClose={() => setSaveFailure(null)}
    />
  );

  // The screen closes before the save is done; a failure is still shown,
  // on its own, as soon as it is known.
  if (!isOpen) return saveFailureNotice;

  function edit<K extends keyof AppSettings>(key: K, value: AppSettings[K]) {
    setDraft((current) => ({ ...current, [key]: value }));
  }

  const notSaved = (message: string) =>
    setSaveFailure({ title: '設定を保存できませんでした', message });

  /**
   * Stores the working copy. A new backup folder is tried first (created if missing, written
   * to): a refusal is shown, nothing is stored and the screen stays open for another choice.
   * The folder left keeps its backups listed, so that they can still be looked into and
   * restored. The list of such folders is taken as held now ("一覧から外す" may have shortened
   * it while the screen was open); the working copy never edits it, nor the list's order, view
   * and tag, which the list itself keeps.
   */
  async function saveSettings() {
    if (checkingFolder) return;
    let next: AppSettings = {
      ...draft,
      previousBackupPaths: settings.previousBackupPaths,
      listSort: settings.listSort,
      listView: settings.listView,
      listTag: settings.listTag,
    };
    if (draft.backupPath !== settings.backupPath) {
      setCheckingFolder(true);
      try {
        await checkBackupFolder(draft.backupPath);
      } catch (failure) {
        notSaved(failureText(failure, 'バックアップフォルダーを確認できませんでした'));
        return;
      } finally {
        setCheckingFolder(false);
      }
      next = {
        ...next,
        previousBackupPaths: withPreviousFolder(
          settings.previousBackupPaths,
          settings.backupPath,
          draft.backupPath,
        ),
      };
    }
    onSaveSettings(next).catch((failure: unknown) =>
      notSaved(failureText(failure, '設定の保存に失敗しました')),
    );
    onClose();
  }

  async function browseFolder() {
    try {
      const folder = await chooseBackupFolder(draft.backupPath);
      if (folder !== null) edit('backupPath', folder);
    } catch (failure) {
      setSaveFailure({
        title: 'フォルダーを選べませんでした',
        message: failureText(failure, 'フォルダーの選択画面を開けませんでした'),
      });
    }
  }

  async function submitPassword(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    // A second change started before the first is done would race it.
    if (changingRef.current) return;
    setError('');
    setSuccess('');
    if (newPassword.length < MIN_MASTER_PASSWORD_LENGTH) {
      setError('新しいマスターパスワードは8文字以上で入力してください');
      return;
    }
    if (confirmation !== newPassword) {
      setError('確認用パスワードが一致しません');
      return;
    }
    changingRef.current = true;
    // The same question as at set-up: a new password typed with the input method on would lock
    // the vault behind one the user never meant.
    if (looksTypedInInputMode(newPassword)) {
      const sure = await confirmWithUser(...WIDE_PASSWORD_QUESTION);
      if (!sure) {
        changingRef.current = false;
        newPasswordField.current?.focus();
        return;
      }
    }
    setChanging(true);
    try {
      // The session checks the current password, and refuses a new one equal to it.
      await changeMasterPassword(newPassword, currentPassword);
      setSuccess('マスターパスワードを変更しました。安全のため旧バックアップは削除されました。');
      setCurrentPassword('');
      setNewPassword('');
      setConfirmation('');
      toggleForm(false);
    } catch (failure) {
      // The session's own refusals say what to fix; a failed write says only that it failed.
      const failed = 'マスターパスワードの変更に失敗しました';
      setError(failure instanceof CommandError ? failed : failureText(failure, failed));
    } finally {
      changingRef.current = false;
      setChanging(false);
    }
  }

  const successText = success !== '' && (
    <p role="status" className="text-sm text-emerald-700">
      {success}
    </p>
  );

  return (
    <>
      <ModalLayer
        backdropClassName="bg-black/50"
        labelledBy={`${ids}-title`}
        above={
          <DisclaimerDialog isOpen={disclaimerOpen} onClose={() => setDisclaimerOpen(false)} />
        }
      >
        <div className="flex max-h-[85vh] w-full max-w-xl flex-col overflow-hidden rounded-2xl bg-white shadow-2xl">
          <div className="flex shrink-0 items-center gap-2 border-b border-gray-200 px-6 py-4">
            <Settings className="size-5 text-gray-500" aria-hidden="true" />
            <h1 id={`${ids}-title`} className="flex-1 text-lg font-bold text-gray-900">
              アプリ設定
            </h1>
            <button
              type="button"
              onClick={() => setDisclaimerOpen(true)}
              title="免責事項・利用規約を表示"
              className="flex items-center gap-1.5 rounded-lg border border-gray-300 bg-white px-2.5 py-1.5 text-sm font-medium text-gray-700 shadow-sm transition-colors hover:bg-gray-50"
            >
              <FileText className="size-4" aria-hidden="true" />
              免責事項
            </button>
            <CloseButton onClick={onClose} />
          </div>

          <div className="flex-1 divide-y divide-gray-200 overflow-y-auto px-6">
            <Section heading="🔐 セキュリティとマスターパスワード">
              {formOpen ? (
                <form className="space-y-3 rounded-xl bg-gray-50 p-4" onSubmit={submitPassword}>
                  <p className="rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-xs leading-normal text-amber-900">
                    ⚠️ <strong className="font-semibold">注意：</strong>
                    {phrases(
                      'マスターパスワード変更後は、旧パスワードで暗号化されたバックアップ（.bak）を自動削除します。',
                      [14, 21, 27, 33, 40],
                    )}
                  </p>
                  {error !== '' && (
                    <p role="alert" className="text-sm text-red-600">
                      {error}
                    </p>
                  )}
                  {successText}
                  <MasterPasswordField
                    label="現在のマスターパスワード："
                    ref={currentPasswordField}
                    id={`${ids}-current`}
                    required
                    autoComplete="current-password"
                    placeholder="いま使っているマスターパスワード"
                    value={currentPassword}
                    onChange={(event) => setCurrentPassword(event.target.value)}
                  />
                  <MasterPasswordField
                    label="新しいマスターパスワード："
                    ref={newPasswordField}
                    id={`${ids}-new`}
                    required
                    autoComplete="new-password"
                    placeholder="8文字以上の強力なパスワード"
                    value={newPassword}
                    onChange={(event) => setNewPassword(event.target.value)}
                  />
                  <ConfirmationField
                    label="新しいマスターパスワード（確認）："
                    id={`${ids}-confirm`}
                    value={confirmation}
                    onChange={(event) => setConfirmation(event.target.value)}
                  />
                  <div className="flex gap-2 pt-1">
                    <button type="submit" disabled={changing} className={primaryButtonClass}>
                      {changing ? '変更中...' : '変更を確定'}
                    </button>
                    <button
                      type="button"
                      onClick={() => toggleForm(false)}
                      disabled={changing}
                      className="rounded-lg bg-gray-200 px-4 py-2 text-sm font-medium text-gray-700 transition-colors enabled:hover:bg-gray-300 disabled:cursor-not-allowed disabled:opacity-50"
                    >
                      キャンセル
                    </button>
                  </div>
                </form>
              ) : (
                <div className="space-y-3">
                  {successText}
                  <button
                    ref={changeButton}
                    type="button"
                    onClick={() => toggleForm(true)}
                    className="rounded-lg border border-red-200 bg-red-50 px-4 py-2 text-sm font-medium text-red-700 transition-colors hover:bg-red-100"
                  >
                    マスターパスワードを変更...
                  </button>
                </div>
              )}
            </Section>

            <Section heading="💾 自動バックアップ">
              <CheckBox
                label={phrases('保存時にローカルバックアップを自動作成', [4, 15])}
                checked={draft.autoBackup}
                onChange={(checked) => edit('autoBackup', checked)}
              />
              {draft.autoBackup && (
                <div className="mt-3 space-y-3 pl-6">
                  <div>
                    <label htmlFor={`${ids}-path`} className={labelClass}>
                      {phrases('バックアップ保存先（空欄の場合は AppData 配下）：', [9, 13])}
                    </label>
                    <div className="flex items-center gap-2">
                      <input
                        id={`${ids}-path`}
                        type="text"
                        placeholder={`例: ${backupFolderExample()}`}
                        value={draft.backupPath}
                        onChange={(event) => edit('backupPath', event.target.value)}
                        className={`${controlClass} min-w-0 flex-1`}
                      />
                      <button
                        type="button"
                        onClick={browseFolder}
                        className={`${secondaryActionClass} mt-1 shrink-0`}
                      >
                        参照...
                      </button>
                    </div>
                  </div>
                  <LabelledField
                    label="保持するバックアップ世代数："
                    id={`${ids}-count`}
                    type="number"
                    min={MIN_RETENTION}
                    max={MAX_RETENTION}
                    step={1}
                    value={draft.backupRetentionCount}
                    onChange={(event) =>
                      edit('backupRetentionCount', clampRetentionCount(event.target.value))
                    }
                    className={`${controlClass} w-24`}
                  />
                </div>
              )}
            </Section>

            <Section heading="⏱️ 自動ロック">
              <CheckBox
                label={phrases('無操作時に匣蔵 (Kozokura) を自動ロック', [5, 20])}
                checked={draft.autoLock}
                onChange={(checked) => edit('autoLock', checked)}
              />
              {draft.autoLock && (
                <div className="mt-3 pl-6">
                  <Choice
                    label="無操作時間："
                    value={draft.autoLockMinutes}
                    options={LOCK_MINUTES}
                    unit="分"
                    onChange={(minutes) => edit('autoLockMinutes', minutes)}
                  />
                </div>
              )}
              <div className="mt-3">
                <CheckBox
                  label={phrases('画面ロック・スリープ時に自動ロック', [12])}
                  checked={draft[LOCK_WITH_DESKTOP_KEY] !== false}
                  onChange={(checked) => edit(LOCK_WITH_DESKTOP_KEY, checked)}
                />
              </div>
            </Section>

            <Section heading="📋 クリップボード保護">
              <CheckBox
                label={phrases('パスワードコピー後にクリップボードを自動消去', [10, 18])}
                checked={draft.autoClearClipboard}
                onChange={(checked) => edit('autoClearClipboard', checked)}
              />
              {draft.autoClearClipboard && (
                <div className="mt-3 pl-6">
                  <Choice
                    label="自動消去までの時間："
                    value={draft.clearClipboardSeconds}
                    options={CLEAR_SECONDS}
                    unit="秒"
                    onChange={(seconds) => edit('clearClipboardSeconds', seconds)}
                  />
                </div>
              )}
            </Section>

            <Section heading="📦 インポート・エクスポート・復元">
              <DataSection />
            </Section>
          </div>

          <DialogFooter>
            <button type="button" onClick={onClose} className={secondaryActionClass}>
              キャンセル
            </button>
            <button
              type="button"
              onClick={saveSettings}
              disabled={checkingFolder}
              className={primaryButtonClass}
            >
              {checkingFolder ? 'フォルダーを確認中...' : '設定を保存'}
            </button>
          </DialogFooter>
        </div>
      </ModalLayer>
      {saveFailureNotice}
    </>
  );
}
