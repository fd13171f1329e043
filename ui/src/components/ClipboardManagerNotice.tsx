import { useEffect, useRef, useState } from 'react';
import { clipboardManagers as findClipboardManagers } from '../commands';
import { useClipboard } from '../vault/clipboardContext';
import { CLIPBOARD_MANAGER_NOTICE_KEY } from '../vault/settings';
import { useSettings } from '../vault/settingsContext';
import { NoticeDialog } from './NoticeDialog';

/**
 * How to keep copies out of CopyQ's history, in its own Japanese menus (CopyQ 6.4): an automatic
 * command that removes what carries the password mark, or its storing turned off meanwhile.
 */
const COPYQ_STEPS =
  'CopyQ では、メインウィンドウの「ファイル」→「コマンド/グローバルショートカット...」（F6）で' +
  '「追加」から「新しいコマンド」を選び、「自動」にチェックを入れ、「詳細を表示」を開いて' +
  '「フォーマット」に x-kde-passwordManagerHint と入力し、「アイテムを削除」にチェックを入れて保存してください。' +
  'または、パスワードをコピーする間だけ、トレイのメニューで「クリップボードの記録を無効化」を選んでください。';

/** What the notice says about the clipboard managers found. */
export function clipboardManagerNotice(names: readonly string[]): string {
  const named = names.map((name) => `「${name}」`).join('、');
  const others = names.filter((name) => name !== 'CopyQ');
  return [
    `クリップボード管理ツール ${named} が動いています。` +
      'コピーしたパスワードが、このツールの履歴に残ることがあります。' +
      '匣蔵 (Kozokura) はパスワードをコピーするとき、履歴に残さないよう求める印を付け、' +
      '設定した時間がたつとクリップボードから消しますが、印に従わないツールでは、' +
      '履歴に残ったパスワードは消えません。',
    names.includes('CopyQ') ? COPYQ_STEPS : '',
    others.length > 0
      ? `${others.map((name) => `「${name}」`).join('、')}では、設定で履歴の記録を止めるか、` +
        'パスワードをコピーした後で履歴からその項目を削除してください。'
      : '',
  ].join('');
}

/**
 * Said once, at the first copy of a run that finds a known clipboard manager running: which one,
 * that it may keep copied passwords, and how to keep them out. The shell is asked once a run,
 * and not at all once the notice has been read, which is remembered in the settings; while the
 * settings file could not be used it is not written over for this, and the notice comes again
 * next run.
 */
export function ClipboardManagerNotice() {
  const { copiedThisRun } = useClipboard();
  const { settings, settingsUnreadable, updateSettings } = useSettings();
  const seen = settings[CLIPBOARD_MANAGER_NOTICE_KEY] === true;
  const asked = useRef(false);
  const [managers, setManagers] = useState<string[]>([]);
  const [read, setRead] = useState(false);

  useEffect(() => {
    if (!copiedThisRun || seen || asked.current) return;
    asked.current = true;
    // No shell to ask (a browser): nothing to say.
    findClipboardManagers().then(
      (names: unknown) => {
        if (Array.isArray(names) && names.length > 0) setManagers(names.map(String));
      },
      () => undefined,
    );
  }, [copiedThisRun, seen]);

  const open = managers.length > 0 && !read && !seen;

  function close() {
    setRead(true);
    if (settingsUnreadable) return;
    updateSettings({ ...settings, [CLIPBOARD_MANAGER_NOTICE_KEY]: true }).catch(() => undefined);
  }

  return (
    <NoticeDialog
      isOpen={open}
      onClose={close}
      type="warning"
      title="クリップボードの履歴について"
      message={clipboardManagerNotice(managers)}
    />
  );
}
