import { useId, useState } from 'react';
import { Heart, Info, ShieldCheck, X } from 'lucide-react';
import { DialogFooter, DismissButton } from './DialogFooter';
import { ModalLayer } from './ModalLayer';

interface AboutDialogProps {
  isOpen: boolean;
  onClose: () => void;
  appName?: string;
  version?: string;
}

const COPIED_FEEDBACK_MS = 2000;

export function AboutDialog({
  isOpen,
  onClose,
  appName = '匣蔵 (Kozokura)',
  version = 'v1.0.0',
}: AboutDialogProps) {
  const [copied, setCopied] = useState(false);
  const titleId = useId();

  if (!isOpen) return null;

  async function copyVersionInfo() {
    // Straight to the clipboard: nothing secret here, so no delayed clearing.
    const text = `ソフト名：${appName}\nバージョン：${version}`;
    try {
      await navigator.clipboard.writeText(text);
    } catch (failure) {
      console.error('コピーに失敗しました', failure);
      return;
    }
    setCopied(true);
    setTimeout(() => setCopied(false), COPIED_FEEDBACK_MS);
  }

  return (
    <ModalLayer labelledBy={titleId}>
      <div className="w-full max-w-md overflow-hidden rounded-2xl bg-white shadow-2xl">
        <div className="relative bg-linear-to-br from-slate-900 via-blue-900 to-slate-900 px-6 pt-8 pb-6 text-center">
          <button
            type="button"
            onClick={onClose}
            aria-label="閉じる"
            className="absolute top-3 right-3 rounded-lg p-1.5 text-white/60 transition-colors hover:bg-white/10 hover:text-white focus-visible:outline-blue-300"
          >
            <X className="size-5" aria-hidden="true" />
          </button>
          <div className="mx-auto flex size-16 items-center justify-center rounded-2xl bg-blue-500/20 ring-1 ring-blue-400/30">
            <ShieldCheck className="size-9 text-blue-300" aria-hidden="true" />
          </div>
          <h1 id={titleId} className="mt-4 text-2xl font-bold text-white">
            {appName}
          </h1>
          <p className="mt-1 font-mono text-xs text-blue-200">{`${version} (Build 2026.08)`}</p>
        </div>

        <div className="px-6 py-5">
          <div className="rounded-xl bg-gray-50 p-4">
            <div className="flex items-center gap-2">
              <Info className="size-4 text-blue-600" aria-hidden="true" />
              <h2 className="text-sm font-semibold text-gray-900">匣蔵について</h2>
            </div>
            <p className="mt-2 text-sm leading-relaxed text-gray-600">
              個人のプライバシー保護に特化した
              <strong className="font-semibold text-gray-900">
                完全ローカル・オフライン型のパスワード管理アプリ
              </strong>
              {
                'です。 AES-256 の高強度暗号化を採用し、クラウド同期は 100% 行いません。「堅牢なオフラインセキュリティ」と「ワンタップの快適入力」を両立します。'
              }
            </p>
          </div>

          <div className="mt-5 flex flex-wrap items-center justify-between gap-2 border-t border-gray-200 pt-4">
            <span className="flex items-center gap-1 text-xs text-gray-500">
              Made with
              <Heart className="size-3 fill-red-500 text-red-500" aria-hidden="true" />
              for Privacy
            </span>
            <button
              type="button"
              onClick={copyVersionInfo}
              className="text-sm font-medium text-blue-600 hover:text-blue-800 hover:underline"
            >
              {copied ? '詳細情報をコピーしました' : 'バージョン情報をすべてコピー'}
            </button>
            {/* The button's new text is not read out by itself. */}
            <p role="status" className="sr-only">
              {copied ? '詳細情報をコピーしました' : ''}
            </p>
          </div>
        </div>

        <DialogFooter>
          <DismissButton
            onClick={onClose}
            className="rounded-lg bg-gray-900 px-6 py-2 text-sm font-medium text-white shadow-sm transition-colors hover:bg-gray-700"
          >
            確認
          </DismissButton>
        </DialogFooter>
      </div>
    </ModalLayer>
  );
}
