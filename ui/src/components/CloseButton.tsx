import { X } from 'lucide-react';

interface CloseButtonProps {
  onClick: () => void;
  /** Extra layout classes from the dialog that places it. */
  className?: string;
  iconClassName?: string;
}

/** The small cross at the top right of the light dialogs. */
export function CloseButton({
  onClick,
  className = '',
  iconClassName = 'size-5',
}: CloseButtonProps) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-label="閉じる"
      className={`rounded-lg p-1.5 text-gray-400 transition-colors hover:bg-gray-100 hover:text-gray-600 ${className}`}
    >
      <X className={iconClassName} aria-hidden="true" />
    </button>
  );
}
