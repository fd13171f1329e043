import type { LucideIcon } from 'lucide-react';
import { CircleCheck, CircleExclamationPoint, Info, TriangleExclamationPoint } from 'lucide-react';
import { useId } from 'react';
import { CloseButton } from './CloseButton';
import { DialogFooter, DismissButton } from './DialogFooter';
import { ModalLayer } from './ModalLayer';

export type NoticeType = 'error' | 'warning' | 'success' | 'info';

export interface NoticeDialogProps {
  isOpen: boolean;
  onClose: () => void;
  type?: NoticeType;
  title?: string;
  message: string;
}

interface Kind {
  title: string;
  Icon: LucideIcon;
  strip: string;
  iconGround: string;
  icon: string;
  button: string;
}

// Whole class names, so that Tailwind finds every one of them in the source.
const KINDS: Record<NoticeType, Kind> = {
  error: {
    title: '操作に失敗しました',
    Icon: CircleExclamationPoint,
    strip: 'bg-red-500',
    iconGround: 'bg-red-100',
    icon: 'text-red-600',
    button: 'bg-red-600 hover:bg-red-700',
  },
  warning: {
    title: 'お知らせ',
    Icon: TriangleExclamationPoint,
    strip: 'bg-amber-500',
    iconGround: 'bg-amber-100',
    icon: 'text-amber-600',
    button: 'bg-amber-600 hover:bg-amber-700',
  },
  success: {
    title: '成功',
    Icon: CircleCheck,
    strip: 'bg-emerald-500',
    iconGround: 'bg-emerald-100',
    icon: 'text-emerald-600',
    button: 'bg-emerald-600 hover:bg-emerald-700',
  },
  info: {
    title: '情報',
    Icon: Info,
    strip: 'bg-blue-500',
    iconGround: 'bg-blue-100',
    icon: 'text-blue-600',
    button: 'bg-blue-600 hover:bg-blue-700',
  },
};

/**
 * A small in-window notice. An owner that is itself a dialog passes it as its
 * layer's `above`, so it stacks over that dialog and blocks it while open.
 * The focus starts on "OK": a notice asks for nothing but to be read.
 */
export function NoticeDialog({
  isOpen,
  onClose,
  type = 'error',
  title,
  message,
}: NoticeDialogProps) {
  const titleId = useId();
  const messageId = useId();
  if (!isOpen) return null;
  const kind = KINDS[type];
  return (
    <ModalLayer labelledBy={titleId} describedBy={messageId}>
      <div className="w-full max-w-sm overflow-hidden rounded-2xl bg-white shadow-2xl">
        <div className={`h-2 ${kind.strip}`} aria-hidden="true" />
        <div className="flex items-start gap-4 px-6 pt-5">
          <div
            className={`flex size-10 shrink-0 items-center justify-center rounded-full ${kind.iconGround}`}
          >
            <kind.Icon className={`size-5 ${kind.icon}`} aria-hidden="true" />
          </div>
          <div className="min-w-0 flex-1 pt-0.5">
            <h1 id={titleId} className="font-bold text-gray-900">
              {title || kind.title}
            </h1>
            {/* Read out as soon as the notice appears, like any other failure. */}
            <p
              id={messageId}
              role={type === 'error' || type === 'warning' ? 'alert' : 'status'}
              className="mt-1 text-sm leading-relaxed wrap-anywhere text-gray-600"
            >
              {message}
            </p>
          </div>
          <CloseButton onClick={onClose} className="-mt-1 -mr-2 shrink-0" iconClassName="size-4" />
        </div>
        <DialogFooter layout="notice">
          <DismissButton
            onClick={onClose}
            className={`w-full rounded-lg py-2 text-sm font-semibold text-white shadow-sm transition-colors ${kind.button}`}
          >
            OK
          </DismissButton>
        </DialogFooter>
      </div>
    </ModalLayer>
  );
}
