import { useId, type ReactNode } from 'react';
import {
  DatabaseBackup,
  FileText,
  Lock,
  ShieldExclamationPoint,
  TriangleExclamationPoint,
  WifiOff,
} from 'lucide-react';
import { CloseButton } from './CloseButton';
import { DialogFooter, DismissButton } from './DialogFooter';
import { ModalLayer } from './ModalLayer';

interface DisclaimerDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

function Section({
  icon,
  heading,
  children,
}: {
  icon: ReactNode;
  heading: string;
  children: ReactNode;
}) {
  return (
    <section className="flex gap-3">
      <div className="mt-0.5 shrink-0">{icon}</div>
      <div>
        <h2 className="font-semibold text-gray-900">{heading}</h2>
        <p className="mt-1 text-sm leading-relaxed text-gray-600">{children}</p>
      </div>
    </section>
  );
}

/**
 * The disclaimer and terms of use. Opened from the set-up notice and from the
 * settings screen; it records nothing and closes only through its two buttons.
 * The owner passes it as its layer's `above`, so it stacks directly above that
 * owner and never above the unlock screen when opened from elsewhere.
 */
export function DisclaimerDialog({ isOpen, onClose }: DisclaimerDialogProps) {
  const titleId = useId();
  if (!isOpen) return null;
  return (
    <ModalLayer labelledBy={titleId}>
      <div className="flex max-h-[85vh] w-full max-w-2xl flex-col overflow-hidden rounded-2xl bg-white shadow-2xl">
        <div className="flex items-center gap-3 border-b border-gray-200 px-6 py-4">
          <FileText className="size-5 text-blue-600" aria-hidden="true" />
          <h1 id={titleId} className="flex-1 text-lg font-bold text-gray-900">
            免責事項・利用規約
          </h1>
          <CloseButton onClick={onClose} />
        </div>

        {/* Focusable, so that the text can be scrolled with the keyboard too. */}
        <div
          tabIndex={0}
          className="flex-1 space-y-6 overflow-y-auto px-6 py-5 focus-visible:-outline-offset-2"
        >
          <div className="flex gap-3 rounded-xl border border-blue-200 bg-blue-50 p-4">
            <WifiOff className="mt-0.5 size-5 shrink-0 text-blue-600" aria-hidden="true" />
            <div>
              <h2 className="font-semibold text-blue-900">100% ローカル・オフライン設計</h2>
              <p className="mt-1 text-sm leading-relaxed text-blue-800">
                本ソフトはネットワークに接続せず、クラウドサーバーも利用しません。アカウント情報とパスワードデータは現在お使いのPC内にのみ保存され、当方が取得することはありません。
              </p>
            </div>
          </div>

          <Section
            icon={<Lock className="size-5 text-blue-600" aria-hidden="true" />}
            heading="1. データ保護と責任範囲"
          >
            本ソフトは業界標準の強力な暗号方式（AES-256）でパスワード保管庫を保護します。ただし、あらゆるシステムに100%の安全性は保証できません。マルウェア感染、マスターパスワード漏えい、端末盗難、OSやハードウェア障害等に起因する損害について、開発者は責任を負いません。
          </Section>

          <Section
            icon={<DatabaseBackup className="size-5 text-blue-600" aria-hidden="true" />}
            heading="2. パスワード紛失とデータ消失"
          >
            {'本ソフトは完全オフラインで動作するため、'}
            <strong className="font-semibold text-gray-900">
              マスターパスワードを忘れた場合、開発者を含む誰も復号・復元できません。
            </strong>
            {
              ' ハード障害、ディスク破損、再インストール、誤削除などによるデータ損失についても、復旧および補償は行えません。'
            }
          </Section>

          <Section
            icon={<ShieldExclamationPoint className="size-5 text-amber-500" aria-hidden="true" />}
            heading="3. 定期バックアップの推奨"
          >
            データ保護のため、定期的なバックアップを強く推奨します。アプリ設定で「自動バックアップ」を有効にするか、暗号化データを外部メディアへ定期保存してください。
          </Section>

          <div className="flex gap-3 rounded-xl border border-amber-200 bg-amber-50 p-4">
            <TriangleExclamationPoint
              className="mt-0.5 size-5 shrink-0 text-amber-600"
              aria-hidden="true"
            />
            <p className="text-sm leading-relaxed text-amber-900">
              本ソフトの利用を継続した場合、本免責事項・利用規約の内容に同意したものとみなされます。
            </p>
          </div>
        </div>

        <DialogFooter>
          <DismissButton
            onClick={onClose}
            className="rounded-lg bg-gray-900 px-5 py-2 text-sm font-medium text-white shadow-sm transition-colors hover:bg-gray-700"
          >
            内容を確認しました
          </DismissButton>
        </DialogFooter>
      </div>
    </ModalLayer>
  );
}
