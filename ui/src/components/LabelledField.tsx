import { useId, type ComponentProps, type ReactNode } from 'react';
import { labelClass, wideControlClass } from './formStyles';

/** A field under its label; every other prop goes to the input as it is. */
export function LabelledField({
  label,
  className = wideControlClass,
  ...input
}: { label: ReactNode } & ComponentProps<'input'>) {
  const ownId = useId();
  const id = input.id ?? ownId;
  return (
    <div>
      <label htmlFor={id} className={labelClass}>
        {label}
      </label>
      <input {...input} id={id} className={className} />
    </div>
  );
}

/** The new password typed a second time, to catch a slip of the finger. */
export function ConfirmationField(props: ComponentProps<typeof LabelledField>) {
  return (
    <LabelledField
      type="password"
      required
      autoComplete="new-password"
      placeholder="もう一度入力してください"
      {...props}
    />
  );
}
