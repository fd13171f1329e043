import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  ArrowLeft,
  CirclePlus,
  Info,
  KeyRound,
  LockOpen,
  LogOut,
  Settings,
  Trash2,
} from 'lucide-react';
import { exitProgram } from '../commands';
import { confirmWithUser } from '../confirmWithUser';
import { withNewIds } from '../entryIds';
import { phrases } from '../phrases';
import type { AppSettings } from '../types';
import { SETTINGS_UNREADABLE_NOTICE } from '../vault/settings';
import { useSettings } from '../vault/settingsContext';
import { useVaultSession } from '../vault/vaultSessionContext';
import {
  AboutDialog,
  EntryEditor,
  HealthScreen,
  PasswordList,
  SettingsScreen,
  TrashScreen,
  type EntryDraft,
} from './lazyScreens';
import { KeptDraftEditor } from './KeptDraftEditor';
import { hasOpenModal } from './modalStack';
import { ClipboardManagerNotice } from './ClipboardManagerNotice';
import { NoticeDialog } from './NoticeDialog';
import { StatusProvider, useStatus } from './StatusLine';
import { UnlockScreen } from './UnlockScreen';

type View = 'menu' | 'all-passwords';

interface MenuCard {
  id: 'all-passwords' | 'add-password' | 'health' | 'trash' | 'settings';
  title: string;
  /** Cut after two lines; it wraps between phrases, so a cut never falls inside a word. */
  description: ReactNode;
  icon: ReactNode;
  /** The tooltip, naming the shortcut that does the same. */
  tooltip?: string;
}

const MENU_CARDS: MenuCard[] = [
  {
    id: 'all-passwords',
    title: 'すべてのパスワード',
    description: phrases('保存済みのアカウント情報を一覧・管理します', [5, 13]),
    icon: <KeyRound className="size-6 text-blue-600" aria-hidden="true" />,
  },
  {
    id: 'add-password',
    title: 'パスワード追加',
    description: phrases('アプリやWebサイトのアカウント情報を新規登録します', [4, 11, 19]),
    icon: <CirclePlus className="size-6 text-emerald-600" aria-hidden="true" />,
    tooltip: 'パスワード追加 (Ctrl+N)',
  },
  {
    id: 'health',
    title: '点検',
    description: phrases('弱いパスワードや使い回し、バックアップを確認します', [2, 8, 13, 20]),
    // An emoji rather than one more icon's drawing in the start, which is at its budget.
    icon: (
      <span className="text-2xl leading-none" aria-hidden="true">
        🔍
      </span>
    ),
  },
  {
    id: 'trash',
    title: 'ゴミ箱',
    description: phrases('削除した項目を確認し、元に戻します', [4, 7, 11, 13]),
    icon: <Trash2 className="size-6 text-gray-500" aria-hidden="true" />,
  },
  {
    id: 'settings',
    title: '設定',
    description: phrases('セキュリティ、バックアップ、各種オプションを設定します', [7, 14, 22]),
    icon: <Settings className="size-6 text-gray-500" aria-hidden="true" />,
  },
];

/** Where the focus goes once a change of view has been drawn. */
type FocusAfterViewChange = 'heading' | 'search' | null;

const outlinedButton =
  'flex items-center gap-1.5 rounded-lg border border-gray-300 bg-white px-2.5 py-1.5 text-sm sm:px-3 ' +
  'font-medium text-gray-700 shadow-sm transition-colors hover:bg-gray-50';

export function MainFrame() {
  return (
    <StatusProvider>
      <Frame />
    </StatusProvider>
  );
}

/*
 * The settings notice is said once while the program runs. A lock gives the
 * page a fresh web process, so the page's own state does not last; the
 * session's storage belongs to the program and does.
 */
const SETTINGS_NOTICE_READ = 'kuredora:settingsNoticeRead';

function settingsNoticeWasRead(): boolean {
  try {
    return sessionStorage.getItem(SETTINGS_NOTICE_READ) === '1';
  } catch {
    return false;
  }
}

function rememberSettingsNoticeRead() {
  try {
    sessionStorage.setItem(SETTINGS_NOTICE_READ, '1');
  } catch {
    // Without storage the notice comes again after the next lock; nothing else is lost.
  }
}

function Frame() {
  const { isAuthenticated, passwords, trash, logout, lockForExit, addPassword } = useVaultSession();
  const { settings, settingsUnreadable, updateSettings } = useSettings();
  const { say } = useStatus();
  const [view, setView] = useState<View>('menu');
  const [aboutOpen, setAboutOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [trashOpen, setTrashOpen] = useState(false);
  const [healthOpen, setHealthOpen] = useState(false);
  const [addOpen, setAddOpen] = useState(false);
  const [settingsNoticeRead, setSettingsNoticeRead] = useState(settingsNoticeWasRead);
  const viewHeading = useRef<HTMLHeadingElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const focusAfterViewChange = useRef<FocusAfterViewChange>(null);

  // The control that changed the view is gone with the old view; the focus
  // goes to the new view's heading, which a screen reader then reads out.
  useEffect(() => {
    const target = focusAfterViewChange.current;
    if (target === 'search' && searchField.current === null) return; // see listShown
    focusAfterViewChange.current = null;
    if (target === 'heading') viewHeading.current?.focus();
    else if (target === 'search') searchField.current?.focus();
  }, [view]);

  // The list and the editor (Ctrl+N works from the menu) are in before they are asked for.
  useEffect(() => {
    if (!isAuthenticated) return;
    PasswordList.preload();
    EntryEditor.preload();
  }, [isAuthenticated]);

  /** Ctrl+F before the list's code was in: the search field takes the focus once it is drawn. */
  function listShown() {
    if (focusAfterViewChange.current !== 'search') return;
    focusAfterViewChange.current = null;
    searchField.current?.focus();
  }

  // Ctrl+F, Ctrl+N, Ctrl+L, as in other password managers. They belong to the
  // unlocked page alone: under a modal view (the unlock screen included) they
  // do nothing, so that no key acts behind it.
  useEffect(() => {
    function onKeyDown(event: KeyboardEvent) {
      if (!event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
      if (event.defaultPrevented || event.isComposing) return;
      if (!isAuthenticated || hasOpenModal()) return;
      const key = event.key.toLowerCase();
      if (key === 'f') {
        event.preventDefault();
        if (view === 'all-passwords') {
          searchField.current?.focus();
          searchField.current?.select();
        } else {
          focusAfterViewChange.current = 'search';
          setView('all-passwords');
        }
      } else if (key === 'n') {
        event.preventDefault();
        setAddOpen(true);
      } else if (key === 'l') {
        event.preventDefault();
        logout();
      }
    }
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [isAuthenticated, view, logout]);

  async function confirmExit() {
    // No dialog, no exit: quitting without the user's answer is the worse outcome.
    if (!(await confirmWithUser('終了確認', 'アプリを終了しますか？'))) return;
    // The process ends now: no fresh page for it.
    lockForExit();
    // If the shell refuses to end the process, the session is already locked
    // and the unlock screen is showing, which is a safe place to stay.
    exitProgram().catch(() => undefined);
  }

  function changeView(next: View) {
    focusAfterViewChange.current = 'heading';
    setView(next);
  }

  function openCard(id: MenuCard['id']) {
    if (id === 'all-passwords') changeView('all-passwords');
    else if (id === 'add-password') setAddOpen(true);
    else if (id === 'health') setHealthOpen(true);
    else if (id === 'trash') setTrashOpen(true);
    else setSettingsOpen(true);
  }

  async function saveNewEntry(draft: EntryDraft) {
    await addPassword(withNewIds([draft], passwords)[0]);
    say('保存しました');
  }

  async function saveSettings(next: AppSettings) {
    await updateSettings(next);
    say('設定を保存しました');
  }

  return (
    <div className="flex h-full flex-col bg-gray-100">
      <header className="flex h-16 shrink-0 items-center justify-between gap-3 border-b border-gray-200 bg-white px-6 shadow-sm">
        <div className="flex min-w-0 items-center gap-3">
          <div className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-blue-600 text-lg font-bold text-white shadow-sm">
            鍵
          </div>
          <span className="truncate text-base font-bold text-gray-900 sm:text-lg">
            匣蔵 (Kozokura)
          </span>
        </div>

        {isAuthenticated ? (
          <div className="flex shrink-0 items-center gap-1.5 sm:gap-2">
            {/* Ids let the focus come back to these buttons after an unlock, which draws them anew. */}
            <button
              id="header-about"
              type="button"
              onClick={() => setAboutOpen(true)}
              className={outlinedButton}
            >
              <Info className="size-4" aria-hidden="true" />
              このソフトについて
            </button>
            <button
              id="header-lock"
              type="button"
              onClick={logout}
              title="ロック (Ctrl+L)"
              aria-keyshortcuts="Control+L"
              className={`${outlinedButton} hover:text-red-600`}
            >
              <LockOpen className="size-4" aria-hidden="true" />
              解除中
            </button>
            <button
              id="header-exit"
              type="button"
              onClick={confirmExit}
              title="終了"
              className={`${outlinedButton} hover:text-red-600`}
            >
              <LogOut className="size-4" aria-hidden="true" />
              終了
            </button>
          </div>
        ) : (
          <span className="flex shrink-0 items-center gap-2 rounded-full border border-amber-200 bg-amber-50 px-3 py-1 text-sm font-medium text-amber-700">
            <span className="size-2 animate-pulse rounded-full bg-amber-500" aria-hidden="true" />
            未ログイン
          </span>
        )}
      </header>

      <main className="flex-1 overflow-y-auto p-8">
        <div className="mx-auto max-w-5xl">
          {view === 'menu' ? (
            <>
              <h1
                ref={viewHeading}
                tabIndex={-1}
                className="mb-6 text-2xl font-bold text-gray-900 focus:outline-none"
              >
                機能メニュー
              </h1>
              <div className="grid grid-cols-1 gap-6 sm:grid-cols-2 md:grid-cols-3">
                {MENU_CARDS.map((card) => (
                  <button
                    key={card.id}
                    type="button"
                    disabled={!isAuthenticated}
                    onClick={() => openCard(card.id)}
                    title={card.tooltip}
                    aria-keyshortcuts={card.id === 'add-password' ? 'Control+N' : undefined}
                    className="group rounded-xl border border-gray-200 bg-white p-6 text-left shadow-sm transition-[translate,box-shadow,border-color] duration-200 enabled:hover:-translate-y-1 enabled:hover:border-blue-200 enabled:hover:shadow-lg disabled:cursor-not-allowed disabled:opacity-50"
                  >
                    <div className="flex size-12 items-center justify-center rounded-xl bg-gray-100 transition-colors group-enabled:group-hover:bg-blue-50">
                      {card.icon}
                    </div>
                    <h2 className="mt-4 text-lg font-bold text-gray-900 transition-colors group-enabled:group-hover:text-blue-600">
                      {card.title}
                    </h2>
                    <p className="mt-1 line-clamp-2 text-sm text-gray-500">{card.description}</p>
                  </button>
                ))}
              </div>
            </>
          ) : (
            <>
              <div className="mb-6 flex items-center justify-between gap-4">
                <div className="flex items-center gap-2">
                  <button
                    type="button"
                    onClick={() => changeView('menu')}
                    className={outlinedButton}
                  >
                    <ArrowLeft className="size-4" aria-hidden="true" />
                    メインメニューへ戻る
                  </button>
                  {/* Beside the way back rather than over the list, which it would push down;
                      only while the trash holds something. */}
                  {trash.length > 0 && (
                    <button
                      type="button"
                      onClick={() => setTrashOpen(true)}
                      className={`${outlinedButton} tabular-nums`}
                    >
                      <Trash2 className="size-4" aria-hidden="true" />
                      ゴミ箱 ({trash.length})
                    </button>
                  )}
                </div>
                <h1
                  ref={viewHeading}
                  tabIndex={-1}
                  className="text-2xl font-bold text-gray-900 focus:outline-none"
                >
                  すべてのパスワード
                </h1>
              </div>
              <PasswordList searchFieldRef={searchField} onShown={listShown} />
            </>
          )}
        </div>
      </main>

      {isAuthenticated && (
        <SettingsScreen
          isOpen={settingsOpen}
          onClose={() => setSettingsOpen(false)}
          settings={settings}
          onSaveSettings={saveSettings}
        />
      )}
      {isAuthenticated && <TrashScreen isOpen={trashOpen} onClose={() => setTrashOpen(false)} />}
      {/* Drawn only once asked for: its code, and the estimator's, stay out until then. */}
      {isAuthenticated && healthOpen && (
        <HealthScreen isOpen onClose={() => setHealthOpen(false)} />
      )}
      {addOpen && (
        <EntryEditor
          isOpen
          editingItem={null}
          onClose={() => setAddOpen(false)}
          onSave={saveNewEntry}
        />
      )}
      {isAuthenticated && <ClipboardManagerNotice />}
      {/* An editor open at the last lock, back with its draft. */}
      <KeptDraftEditor />
      {/* Once, after the unlock: behind the unlock screen nobody would read it. */}
      <NoticeDialog
        isOpen={isAuthenticated && settingsUnreadable && !settingsNoticeRead}
        onClose={() => {
          rememberSettingsNoticeRead();
          setSettingsNoticeRead(true);
        }}
        type="warning"
        message={SETTINGS_UNREADABLE_NOTICE}
      />
      {isAuthenticated && (
        <AboutDialog isOpen={aboutOpen} onClose={() => setAboutOpen(false)} version="v1.0.0" />
      )}
      <UnlockScreen isOpen={!isAuthenticated} />
    </div>
  );
}
