import { useId, type ComponentProps, type ReactNode } from 'react';
import { labelClass, wideControlClass } from './formStyles';
import { useTypingHints, type TypingHintProps } from './typingHints';

/** One choice of a select: the value it stands for and the text that names it. */
export type SelectOption = readonly [value: number, text: string];

/** A field under its label, and what `below` adds under it; every other prop goes to the input as it is. */
export function LabelledField({
  label,
  labelClassName = labelClass,
  className = wideControlClass,
  below,
  ...input
}: { label: ReactNode; labelClassName?: string; below?: ReactNode } & ComponentProps<'input'>) {
  const ownId = useId();
  const id = input.id ?? ownId;
  return (
    <div>
      <label htmlFor={id} className={labelClassName}>
        {label}
      </label>
      <input {...input} id={id} className={className} />
      {below}
    </div>
  );
}

type MasterPasswordFieldProps = Omit<
  ComponentProps<typeof LabelledField>,
  'type' | 'value' | 'below' | keyof TypingHintProps
> & { value: string };

/**
 * A master password's field: hidden text, with the hints of Caps Lock and of full-width
 * characters under it (see ./typingHints), which a wrong master password costs dearly.
 */
export function MasterPasswordField(props: MasterPasswordFieldProps) {
  const { fieldProps, hints } = useTypingHints(props.value);
  return <LabelledField {...props} type="password" {...fieldProps} below={hints} />;
}

/** A choice among numbered options under its label, as wide as its column unless told. */
export function LabelledSelect({
  label,
  value,
  options,
  onChange,
  className = wideControlClass,
}: {
  label: ReactNode;
  value: number;
  options: readonly SelectOption[];
  onChange: (value: number) => void;
  className?: string;
}) {
  const id = useId();
  return (
    <div>
      <label htmlFor={id} className={labelClass}>
        {label}
      </label>
      <select
        id={id}
        value={value}
        onChange={(event) => onChange(Number(event.target.value))}
        className={className}
      >
        {options.map(([option, text]) => (
          <option key={option} value={option}>
            {text}
          </option>
        ))}
      </select>
    </div>
  );
}

/** The new password typed a second time, to catch a slip of the finger. */
export function ConfirmationField(props: MasterPasswordFieldProps) {
  return (
    <MasterPasswordField
      required
      autoComplete="new-password"
      placeholder="もう一度入力してください"
      {...props}
    />
  );
}
