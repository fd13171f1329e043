import { useId, type ComponentProps, type ReactNode } from 'react';
import { labelClass, wideControlClass } from './formStyles';

/** One choice of a select: the value it stands for and the text that names it. */
export type SelectOption = readonly [value: number, text: string];

/** A field under its label; every other prop goes to the input as it is. */
export function LabelledField({
  label,
  labelClassName = labelClass,
  className = wideControlClass,
  ...input
}: { label: ReactNode; labelClassName?: string } & ComponentProps<'input'>) {
  const ownId = useId();
  const id = input.id ?? ownId;
  return (
    <div>
      <label htmlFor={id} className={labelClassName}>
        {label}
      </label>
      <input {...input} id={id} className={className} />
    </div>
  );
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
