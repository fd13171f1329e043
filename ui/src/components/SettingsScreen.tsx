import { Settings, X } from 'lucide-react';
import type { AppSettings } from '../types';
import { ModalLayer } from './ModalLayer';

export interface SettingsScreenProps {
  isOpen: boolean;
  onClose: () => void;
  settings?: AppSettings;
  onSaveSettings: (settings: AppSettings) => Promise<void>;
}

/**
 * Placeholder with the screen's final inputs. The settings form and the
 * master-password change replace this body.
 */
export function SettingsScreen({ isOpen, onClose }: SettingsScreenProps) {
  if (!isOpen) return null;
  return (
    <ModalLayer layerClassName="z-50" backdropClassName="bg-black/50" labelledBy="settings-title">
      <div className="w-full max-w-xl rounded-2xl bg-white shadow-2xl">
        <header className="flex items-center gap-2 border-b border-gray-200 px-6 py-4">
          <Settings className="size-5 text-gray-500" aria-hidden="true" />
          <h2 id="settings-title" className="flex-1 text-lg font-bold text-gray-900">
            アプリ設定
          </h2>
          <button
            type="button"
            onClick={onClose}
            aria-label="閉じる"
            className="rounded-lg p-1.5 text-gray-400 hover:bg-gray-100 hover:text-gray-600"
          >
            <X className="size-5" aria-hidden="true" />
          </button>
        </header>
        <footer className="flex justify-end rounded-b-2xl bg-gray-50 px-6 py-4">
          <button
            type="button"
            onClick={onClose}
            className="rounded-lg border border-gray-300 bg-white px-4 py-2 text-sm font-medium text-gray-700 shadow-sm hover:bg-gray-50"
          >
            キャンセル
          </button>
        </footer>
      </div>
    </ModalLayer>
  );
}
