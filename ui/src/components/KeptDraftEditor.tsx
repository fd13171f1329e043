import { useEffect, useState } from 'react';
import { withNewIds } from '../entryIds';
import type { PasswordItem } from '../types';
import { keepDraft, takeKeptDraft, type EditorDraft } from '../vault/lockedDraft';
import { useVaultSession } from '../vault/vaultSessionContext';
import { EntryEditor, type EntryDraft } from './lazyScreens';
import { useStatus } from './StatusLine';

/**
 * The entry editor that was open at the last lock, opened again after the unlock with what
 * had been typed in it. The page was renewed meanwhile, so it opens here, over whatever view
 * the fresh page shows.
 */
export function KeptDraftEditor() {
  const { isAuthenticated } = useVaultSession();
  const [draft, setDraft] = useState<EditorDraft | null>(null);

  useEffect(() => {
    if (!isAuthenticated) return undefined;
    let unlocked = true;
    void takeKeptDraft().then((taken) => {
      if (taken === null) return;
      // Locked again before the answer came: the draft waits for the next unlock.
      if (unlocked) setDraft(taken);
      else void keepDraft(taken);
    });
    return () => {
      unlocked = false;
    };
  }, [isAuthenticated]);

  if (!isAuthenticated || draft === null) return null;
  return <ReopenedEditor draft={draft} onClose={() => setDraft(null)} />;
}

function ReopenedEditor({ draft, onClose }: { draft: EditorDraft; onClose: () => void }) {
  const { passwords, addPassword, updatePassword } = useVaultSession();
  const { say } = useStatus();
  // The entry as the vault holds it now; should it be gone, what was typed is kept as a new one.
  const [editingItem] = useState<PasswordItem | null>(
    () => passwords.find((item) => item.id === draft.entryId) ?? null,
  );

  async function save(entry: PasswordItem | EntryDraft) {
    if (editingItem) await updatePassword({ ...entry, id: editingItem.id });
    else await addPassword(withNewIds([entry], passwords)[0]);
    say('保存しました');
  }

  return (
    <EntryEditor isOpen editingItem={editingItem} draft={draft} onClose={onClose} onSave={save} />
  );
}
