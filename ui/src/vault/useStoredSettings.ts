import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { loadSettings, saveSettings } from '../commands';
import type { AppSettings } from '../types';
import type { SettingsSession } from './settingsContext';
import { DEFAULT_SETTINGS, mergeStoredSettings, serializeSettings } from './settings';

/**
 * The back end keeps this many backups and deletes the rest; no folder ever
 * holds that many, so nothing is deleted.
 */
const KEEP_EVERY_BACKUP = Number.MAX_SAFE_INTEGER;

/** The backup arguments of a vault save. */
export interface BackupArgs {
  autoBackup: boolean;
  backupPath: string;
  maxBackups: number;
}

/**
 * The settings as read from settings.json once at start and as the user saves them. The vault
 * session reads them "as held now" through `settingsRef` and `backupArgs`, which may be newer
 * than the render that created the operation.
 */
export function useStoredSettings() {
  const [settings, setSettings] = useState<AppSettings>(() => ({ ...DEFAULT_SETTINGS }));
  // Updated with every change, for operations that run later than the render that made them.
  const settingsRef = useRef(settings);
  const settingsChangedByUser = useRef(false);
  // Whether `settings` are the user's: read from the file, or saved by him.
  const settingsKnown = useRef(false);
  // The file holds settings the page cannot use; it stays as it is until the user saves his own.
  const [settingsUnreadable, setSettingsUnreadable] = useState(false);
  const startedRef = useRef(false);

  const applySettings = useCallback((next: AppSettings) => {
    settingsRef.current = next;
    setSettings(next);
  }, []);

  useEffect(() => {
    if (startedRef.current) return;
    startedRef.current = true;
    loadSettings()
      .then((text: unknown) => {
        if (typeof text !== 'string') throw new TypeError('load_settings did not answer a text');
        const merged = mergeStoredSettings(text);
        // A save made before this answer arrived is newer than the file we read.
        if (settingsChangedByUser.current) return;
        settingsKnown.current = true;
        applySettings(merged);
      })
      .catch((failure: unknown) => {
        console.error('アプリ設定の読み込みに失敗:', failure);
        // The defaults stand in, but are not taken for the user's settings.
        if (!settingsChangedByUser.current) setSettingsUnreadable(true);
      });
  }, [applySettings]);

  const updateSettings = useCallback(
    async (next: AppSettings): Promise<void> => {
      try {
        await saveSettings(serializeSettings(next));
      } catch (failure) {
        console.error('設定保存に失敗:', failure);
        throw failure;
      }
      settingsChangedByUser.current = true;
      settingsKnown.current = true;
      setSettingsUnreadable(false);
      applySettings(next);
    },
    [applySettings],
  );

  /**
   * The backup arguments of a save, from the settings held now. While the
   * settings are unknown (not read yet, or the file could not be used) the
   * count in force is only the default, and pruning to it would delete
   * backups the user chose to keep: such a save keeps them all, until the
   * settings are read or the user saves his own.
   */
  const backupArgs = useCallback((): BackupArgs => {
    const held = settingsRef.current;
    return {
      autoBackup: held.autoBackup,
      backupPath: held.backupPath,
      maxBackups: settingsKnown.current ? held.backupRetentionCount : KEEP_EVERY_BACKUP,
    };
  }, []);

  const session = useMemo<SettingsSession>(
    () => ({ settings, settingsUnreadable, updateSettings }),
    [settings, settingsUnreadable, updateSettings],
  );

  return { session, settingsRef, backupArgs };
}
