import { createContext, useContext } from 'react';
import type { AppSettings } from '../types';

/** The settings in force, locked or not, and the way to store new ones. */
export interface SettingsSession {
  settings: AppSettings;
  /**
   * The settings file could not be used, so the defaults are in force: the
   * file is left as it is and saves delete no backup until the user saves
   * the settings.
   */
  settingsUnreadable: boolean;
  updateSettings(settings: AppSettings): Promise<void>;
}

export const SettingsContext = createContext<SettingsSession | null>(null);

export function useSettings(): SettingsSession {
  const session = useContext(SettingsContext);
  if (!session) throw new Error('useSettings は VaultSessionProvider の内部で使用してください');
  return session;
}
