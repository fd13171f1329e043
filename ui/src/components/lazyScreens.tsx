import { lazy, Suspense, type ComponentProps, type ComponentType } from 'react';

/**
 * Screens that only an unlocked vault shows are not part of the start, which holds what the
 * unlock screen needs: their code loads when they are first drawn. The list draws the editor
 * (closed) as soon as it appears after an unlock, and the frame draws the settings (closed)
 * once unlocked, so their code is in long before anyone opens them.
 */
function later<Props extends object>(load: () => Promise<ComponentType<Props>>) {
  const Code = lazy(async () => ({ default: await load() }));
  return function Later(props: Props) {
    return (
      <Suspense fallback={null}>
        <Code {...(props as ComponentProps<typeof Code>)} />
      </Suspense>
    );
  };
}

export type { EntryDraft } from './EntryEditor';
import type { PasswordListProps } from './PasswordList';

export const EntryEditor = later(async () => (await import('./EntryEditor')).EntryEditor);
export const SettingsScreen = later(async () => (await import('./SettingsScreen')).SettingsScreen);
/** A look into a backup: only some users ever open one. */
export const BackupContents = later(async () => (await import('./BackupContents')).BackupContents);
export const TrashScreen = later(async () => (await import('./TrashScreen')).TrashScreen);

const listCode = () => import('./PasswordList');
/**
 * The list, with its cards, rows and search: the largest part of the unlocked page. The frame
 * asks for its code as soon as the vault is unlocked, so it is in before the list is opened.
 */
export const PasswordList = later<PasswordListProps>(async () => (await listCode()).PasswordList);
export function loadPasswordList() {
  void listCode();
}
