import { useEffect, useId, useState } from 'react';
import { failureText } from '../bridge';
import { listBackups, restoreLostVault } from '../dataCommands';
import { useSettings } from '../vault/settingsContext';
import { useVaultSession } from '../vault/vaultSessionContext';
import { BackupList } from './BackupList';
import { MasterPasswordField } from './LabelledField';
import { looksTypedInInputMode, withWideTextHint } from './typingHints';

/**
 * On the set-up screen when no vault exists but backups do (the vault was
 * deleted or lost): the way back, instead of creating an empty vault. The
 * backup's own master password opens it, and then the session.
 */
export function LostVaultRestore({
  open,
  onOpenChange,
}: {
  /** Shown in place of the set-up form while open. */
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const { settings } = useSettings();
  const { login } = useVaultSession();
  const [available, setAvailable] = useState(false);
  const [password, setPassword] = useState('');
  const fieldId = useId();
  const { backupPath } = settings;

  useEffect(() => {
    let current = true;
    listBackups(backupPath).then(
      (files) => current && setAvailable(files.length > 0),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [backupPath]);

  if (!available) return null;

  async function restore(name: string) {
    try {
      await restoreLostVault(password, name, backupPath);
    } catch (failure) {
      // The list shows the failure; a password with full-width characters is the likely cause
      // of a refusal, so it says that too.
      if (!looksTypedInInputMode(password)) throw failure;
      throw new Error(withWideTextHint(failureText(failure, '復元に失敗しました'), password));
    }
    await login(password);
    setPassword('');
  }

  return (
    <div className="mt-4 border-t border-gray-200 pt-3 text-sm">
      {!open ? (
        <button
          type="button"
          onClick={() => onOpenChange(true)}
          className="w-full text-center font-medium text-blue-600 underline underline-offset-2 hover:text-blue-800"
        >
          バックアップから復元
        </button>
      ) : (
        <div className="space-y-3">
          <p className="text-xs leading-normal text-gray-600">
            保管庫が見つかりませんが、バックアップがあります。バックアップを作成したときのマスターパスワードを入力し、戻すバックアップを選んでください。
          </p>
          <MasterPasswordField
            label="バックアップのマスターパスワード："
            id={fieldId}
            autoComplete="current-password"
            value={password}
            onChange={(event) => setPassword(event.target.value)}
          />
          <BackupList backupPath={backupPath} onRestore={restore} disabled={password === ''} />
          <button
            type="button"
            onClick={() => {
              setPassword('');
              onOpenChange(false);
            }}
            className="w-full text-center font-medium text-blue-600 underline underline-offset-2 hover:text-blue-800"
          >
            新しく作成する画面に戻る
          </button>
        </div>
      )}
    </div>
  );
}
