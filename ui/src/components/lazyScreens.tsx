import { lazy, Suspense, type ComponentProps, type ComponentType } from 'react';

/**
 * Screens that only an unlocked vault shows are not part of the start, which holds what the
 * unlock screen needs: their code loads when they are first drawn, or earlier when asked for
 * with `preload`. The list draws the editor (closed) as soon as it appears after an unlock, and
 * the frame draws the settings (closed) once unlocked, so their code is in long before anyone
 * opens them.
 *
 * Code already in is drawn at once: React would otherwise suspend the screen for a moment even
 * so, and reveal it only at its next batch of revealed content (a few hundred milliseconds later;
 * the list seemed slow to open in the window for it).
 */
export function later<Props extends object>(load: () => Promise<ComponentType<Props>>) {
  type Module = { default: ComponentType<Props> };
  let loaded: ComponentType<Props> | undefined;
  let loading: Promise<ComponentType<Props>> | undefined;
  const fetchCode = () =>
    (loading ??= load().then(
      (code) => (loaded = code),
      (failure: unknown) => {
        // A preload that failed leaves the first drawing of the screen to try again.
        loading = undefined;
        throw failure;
      },
    ));
  const Code = lazy(() =>
    loaded
      ? // A thenable that answers at once: lazy() then renders without suspending.
        ({
          then: (done: (module: Module) => void) => done({ default: loaded! }),
        } as Promise<Module>)
      : fetchCode().then((code) => ({ default: code })),
  );
  function Later(props: Props) {
    return (
      <Suspense fallback={null}>
        <Code {...(props as ComponentProps<typeof Code>)} />
      </Suspense>
    );
  }
  /** Fetches the code now, so that drawing the screen later does not wait for it. */
  Later.preload = () => void fetchCode().catch(() => undefined);
  return Later;
}

export type { EntryDraft } from './EntryEditor';
import type { PasswordListProps } from './PasswordList';

export const EntryEditor = later(async () => (await import('./EntryEditor')).EntryEditor);
export const SettingsScreen = later(async () => (await import('./SettingsScreen')).SettingsScreen);
/** A look into a backup: only some users ever open one. */
export const BackupContents = later(async () => (await import('./BackupContents')).BackupContents);
/** The program's name, version and notices, from the header of an unlocked vault. */
export const AboutDialog = later(async () => (await import('./AboutDialog')).AboutDialog);
export const TrashScreen = later(async () => (await import('./TrashScreen')).TrashScreen);
/** The health check; its estimator, larger still, comes in only once the view is drawn. */
export const HealthScreen = later(async () => (await import('./HealthScreen')).HealthScreen);

/**
 * The list, with its cards, rows and search: the largest part of the unlocked page. The frame
 * asks for its code as soon as the vault is unlocked, so it is in before the list is opened.
 */
export const PasswordList = later<PasswordListProps>(
  async () => (await import('./PasswordList')).PasswordList,
);
