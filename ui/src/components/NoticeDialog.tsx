import { ModalLayer } from './ModalLayer';

export type NoticeType = 'error' | 'warning' | 'success' | 'info';

export interface NoticeDialogProps {
  isOpen: boolean;
  onClose: () => void;
  type?: NoticeType;
  title?: string;
  message: string;
}

const DEFAULT_TITLES: Record<NoticeType, string> = {
  error: '操作に失敗しました',
  warning: 'お知らせ',
  success: '成功',
  info: '情報',
};

/** Placeholder: the final notice adds the coloured strip, the kind's icon and styling. */
export function NoticeDialog({
  isOpen,
  onClose,
  type = 'error',
  title,
  message,
}: NoticeDialogProps) {
  if (!isOpen) return null;
  return (
    <ModalLayer layerClassName="z-10" labelledBy="notice-title">
      <div className="w-full max-w-sm rounded-2xl bg-white p-6 shadow-2xl">
        <h2 id="notice-title" className="font-bold text-gray-900">
          {title || DEFAULT_TITLES[type]}
        </h2>
        <p className="mt-1 text-sm break-words text-gray-600">{message}</p>
        <button
          type="button"
          onClick={onClose}
          className="mt-4 w-full rounded-lg bg-blue-600 py-2 text-sm font-medium text-white hover:bg-blue-700"
        >
          OK
        </button>
      </div>
    </ModalLayer>
  );
}
