// The UI kit every page is built from: buttons, fields, toggles, badges,
// callouts, cards, dialogs, tabs, code blocks, progress, step list, status
// pill and the brand mark.

import {
  useEffect,
  useId,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
  type ReactNode,
  type SelectHTMLAttributes,
  type TextareaHTMLAttributes,
} from "react";
import { Icon, type IconName } from "./icons";
import { forPerson } from "../words";

function cx(...parts: (string | false | null | undefined)[]): string {
  return parts.filter(Boolean).join(" ");
}

export type Variant = "primary" | "secondary" | "ghost" | "danger";
export type Size = "sm" | "md" | "lg";

const variants: Record<Variant, string> = {
  primary: "bg-primary text-primary-fg hover:bg-primary-hover border-transparent",
  secondary: "bg-surface-raised text-fg border-border hover:bg-surface-sunken",
  ghost: "bg-transparent text-fg border-transparent hover:bg-surface-sunken",
  danger: "bg-danger-solid text-white border-transparent hover:bg-danger-hover",
};
const sizes: Record<Size, string> = {
  sm: "h-8 px-3 text-sm gap-1.5",
  md: "h-10 px-4 text-sm gap-2",
  lg: "h-12 px-5 text-base gap-2",
};

export function Spinner({ size = 16 }: { size?: number }) {
  return (
    <span
      aria-hidden
      className="inline-block animate-spin rounded-full border-2 border-current border-r-transparent"
      style={{ width: size, height: size }}
    />
  );
}

export type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: Variant;
  size?: Size;
  loading?: boolean;
  icon?: IconName;
  trailingIcon?: IconName;
  ref?: React.Ref<HTMLButtonElement>;
};

export function Button({
  variant = "secondary",
  size = "md",
  loading = false,
  icon,
  trailingIcon,
  className,
  children,
  disabled,
  type = "button",
  ...rest
}: ButtonProps) {
  const iconSize = size === "lg" ? 18 : 16;
  return (
    <button
      type={type}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      className={cx(
        "inline-flex shrink-0 items-center justify-center rounded-md border font-medium transition-colors duration-150",
        "disabled:cursor-not-allowed disabled:opacity-50",
        variants[variant],
        sizes[size],
        className,
      )}
      {...rest}
    >
      {loading ? <Spinner size={iconSize} /> : icon ? <Icon name={icon} size={iconSize} /> : null}
      {children}
      {trailingIcon && <Icon name={trailingIcon} size={iconSize} />}
    </button>
  );
}

export function IconButton({
  icon,
  label,
  size = "md",
  variant = "secondary",
  className,
  ...rest
}: Omit<ButtonProps, "children"> & { icon: IconName; label: string }) {
  const box = { sm: 32, md: 40, lg: 56 }[size];
  const glyph = { sm: 16, md: 20, lg: 26 }[size];
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      className={cx(
        "inline-flex items-center justify-center rounded-full border transition-colors disabled:opacity-50",
        variants[variant],
        className,
      )}
      style={{ width: box, height: box }}
      {...rest}
    >
      <Icon name={icon} size={glyph} />
    </button>
  );
}

const control =
  "w-full rounded-md border bg-surface-raised px-3 py-2 text-sm text-fg placeholder:text-fg-subtle disabled:opacity-50";

export function TextInput({ invalid, className, ...rest }: InputHTMLAttributes<HTMLInputElement> & { invalid?: boolean }) {
  return (
    <input
      aria-invalid={invalid || undefined}
      className={cx(control, "h-10", invalid ? "border-danger" : "border-border", className)}
      {...rest}
    />
  );
}

export function TextArea({
  invalid,
  className,
  ...rest
}: TextareaHTMLAttributes<HTMLTextAreaElement> & { invalid?: boolean }) {
  return (
    <textarea
      aria-invalid={invalid || undefined}
      className={cx(control, "min-h-20", invalid ? "border-danger" : "border-border", className)}
      {...rest}
    />
  );
}

export function Select({ className, children, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <select className={cx(control, "h-10 border-border", className)} {...rest}>
      {children}
    </select>
  );
}

// A labelled control with an optional hint; the child gets the ids.
export function Field({
  label,
  hint,
  children,
}: {
  label: ReactNode;
  hint?: ReactNode;
  children: (ids: { id: string; describedBy?: string }) => ReactNode;
}) {
  const id = useId();
  const hintId = hint ? `${id}-hint` : undefined;
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-sm font-medium text-fg">
        {label}
      </label>
      {children({ id, describedBy: hintId })}
      {hint && (
        <p id={hintId} className="text-xs text-fg-subtle">
          {hint}
        </p>
      )}
    </div>
  );
}

export function Toggle({
  label,
  hint,
  checked,
  onChange,
  disabled,
}: {
  label: ReactNode;
  hint?: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  const id = useId();
  return (
    <div className="flex items-start gap-3">
      <input
        id={id}
        type="checkbox"
        role="switch"
        className="mt-0.5 h-5 w-5 shrink-0 accent-primary"
        checked={checked}
        disabled={disabled}
        aria-describedby={hint ? `${id}-hint` : undefined}
        onChange={(e) => onChange(e.target.checked)}
      />
      <div className="flex flex-col">
        <label htmlFor={id} className={cx("text-sm font-medium", disabled && "opacity-50")}>
          {label}
        </label>
        {hint && (
          <span id={`${id}-hint`} className="text-xs text-fg-subtle">
            {hint}
          </span>
        )}
      </div>
    </div>
  );
}

export type Tone = "neutral" | "info" | "success" | "warning" | "danger";
const tones: Record<Tone, string> = {
  neutral: "bg-surface-sunken text-fg-muted border-border",
  info: "bg-info-soft text-info-fg border-info-border",
  success: "bg-success-soft text-success-fg border-success-border",
  warning: "bg-warning-soft text-warning-fg border-warning-border",
  danger: "bg-danger-soft text-danger-fg border-danger-border",
};

export function Badge({ tone = "neutral", children }: { tone?: Tone; children: ReactNode }) {
  return (
    <span
      className={cx("inline-flex shrink-0 items-center rounded-full border px-2 py-0.5 text-xs font-medium whitespace-nowrap", tones[tone])}
    >
      {children}
    </span>
  );
}

const statusTones: Record<string, Tone> = {
  queued: "neutral",
  running: "info",
  awaiting_approval: "warning",
  awaiting_tool: "info",
  completed: "success",
  succeeded: "success",
  approved: "info",
  dispatched: "info",
  pending_approval: "warning",
  failed: "danger",
  denied: "danger",
  expired: "neutral",
  cancelled: "neutral",
  read: "neutral",
  write: "warning",
  destructive: "danger",
};

export function statusTone(status: string): Tone {
  return Object.hasOwn(statusTones, status) ? statusTones[status] : "neutral";
}

export function StatusBadge({ status }: { status: string }) {
  return <Badge tone={statusTone(status)}>{status.replaceAll("_", " ")}</Badge>;
}

export function Callout({
  tone = "info",
  title,
  children,
}: {
  tone?: Exclude<Tone, "neutral">;
  title?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className={cx("rounded-md border px-3 py-2 text-sm", tones[tone])}>
      {title && <p className="font-semibold">{title}</p>}
      {children}
    </div>
  );
}

export function ErrorLine({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p role="alert" className="text-sm text-danger">
      {forPerson(text)}
    </p>
  );
}

export function EmptyState({ title, text }: { title: ReactNode; text?: ReactNode }) {
  return (
    <div className="flex flex-col items-center gap-1 py-4 text-center">
      <img src="/brand/poses/peek.webp" alt="" width={64} height={64} className="opacity-90" />
      <p className="text-sm font-medium">{title}</p>
      {text && <p className="text-xs text-fg-subtle">{text}</p>}
    </div>
  );
}

export function Card({
  title,
  actions,
  children,
  className,
  labelled = true,
}: {
  title?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
  className?: string;
  labelled?: boolean;
}) {
  const id = useId();
  return (
    <section
      aria-labelledby={title && labelled ? id : undefined}
      className={cx("flex flex-col gap-3 rounded-lg border border-border bg-surface-raised p-4 shadow-sm", className)}
    >
      {(title || actions) && (
        <div className="flex flex-wrap items-center justify-between gap-2">
          {title && (
            <h2 id={id} className="font-display text-base font-semibold">
              {title}
            </h2>
          )}
          {actions && <div className="flex items-center gap-2">{actions}</div>}
        </div>
      )}
      {children}
    </section>
  );
}

export function Dialog({
  open,
  title,
  onClose,
  closable = true,
  size = "md",
  placement = "center",
  children,
}: {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  closable?: boolean;
  size?: Size;
  // Centred, or a sheet from the start edge.
  placement?: "center" | "sheet";
  children: ReactNode;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const id = useId();
  useEffect(() => {
    if (!open) return;
    const previous = document.activeElement as HTMLElement | null;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    panel.current?.querySelector<HTMLElement>("button, input, select, textarea")?.focus();
    return () => {
      document.body.style.overflow = overflow;
      previous?.focus?.();
    };
  }, [open]);
  if (!open) return null;
  const close = () => closable && onClose();
  const width = { sm: "max-w-sm", md: "max-w-md", lg: "max-w-2xl" }[size];
  const sheet = placement === "sheet";
  return (
    <div
      className={cx("fixed inset-0 z-50 flex bg-black/40", sheet ? "items-stretch justify-start" : "items-center justify-center p-4")}
      onMouseDown={(e) => e.target === e.currentTarget && close()}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={id}
        className={cx(
          "border border-border bg-surface-overlay p-5 shadow-xl",
          sheet ? "h-full w-72 max-w-[85%] overflow-y-auto rounded-r-xl" : cx("w-full rounded-xl", width),
        )}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            close();
          } else if (e.key === "Tab") {
            const items = [
              ...(panel.current?.querySelectorAll<HTMLElement>("button:not([disabled]), input, select, textarea") ?? []),
            ];
            if (items.length === 0) return;
            const first = items[0];
            const last = items[items.length - 1];
            if (e.shiftKey && document.activeElement === first) {
              e.preventDefault();
              last.focus();
            } else if (!e.shiftKey && document.activeElement === last) {
              e.preventDefault();
              first.focus();
            }
          }
        }}
      >
        <div className="mb-3 flex items-start justify-between gap-3">
          <h2 id={id} className="font-display text-lg font-semibold">
            {title}
          </h2>
          <IconButton icon="close" label="Close" size="sm" variant="ghost" onClick={close} disabled={!closable} />
        </div>
        {children}
      </div>
    </div>
  );
}

export function Tabs({
  tabs,
  selected,
  onSelect,
  label,
}: {
  tabs: readonly string[];
  selected: number;
  onSelect: (index: number) => void;
  label: string;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const move = (index: number) => {
    const next = (index + tabs.length) % tabs.length;
    onSelect(next);
    refs.current[next]?.focus();
  };
  return (
    <div role="tablist" aria-label={label} className="flex gap-1">
      {tabs.map((tab, index) => (
        <button
          key={tab}
          ref={(el) => void (refs.current[index] = el)}
          role="tab"
          type="button"
          aria-selected={index === selected}
          tabIndex={index === selected ? 0 : -1}
          className={cx(
            "rounded-md px-2.5 py-1 text-xs font-medium",
            index === selected ? "bg-code-border text-code-ink" : "text-code-muted hover:text-code-ink",
          )}
          onClick={() => onSelect(index)}
          onKeyDown={(e) => {
            if (e.key === "ArrowRight") move(index + 1);
            else if (e.key === "ArrowLeft") move(index - 1);
            else if (e.key === "Home") move(0);
            else if (e.key === "End") move(tabs.length - 1);
          }}
        >
          {tab}
        </button>
      ))}
    </div>
  );
}

// A row of mutually exclusive choices, each a radio button.
export function Segmented<T extends string>({
  label,
  options,
  value,
  disabled,
  onChange,
}: {
  label: string;
  options: readonly (readonly [T, string])[];
  value: T;
  disabled?: boolean;
  onChange: (value: T) => void;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex rounded-md border border-border">
      {options.map(([option, text]) => (
        <button
          key={option}
          type="button"
          role="radio"
          aria-checked={value === option}
          disabled={disabled}
          className={cx("px-2.5 py-1 text-xs disabled:opacity-50", value === option && "bg-accent text-accent-fg")}
          onClick={() => onChange(option)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

export function CodeBlock({
  code,
  snippets,
  label = "Code",
}: {
  code?: string;
  snippets?: readonly { title: string; code: string }[];
  label?: string;
}) {
  const [tab, setTab] = useState(0);
  const [copied, setCopied] = useState<"idle" | "ok" | "failed">("idle");
  useEffect(() => {
    if (copied === "idle") return;
    const timer = setTimeout(() => setCopied("idle"), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  const text = snippets ? (snippets[tab]?.code ?? "") : (code ?? "");
  return (
    <figure aria-label={label} className="overflow-hidden rounded-md border border-code-border bg-code text-code-ink">
      <div className="flex items-center justify-between gap-2 border-b border-code-border px-3 py-1.5">
        {snippets ? (
          <Tabs tabs={snippets.map((s) => s.title)} selected={tab} onSelect={setTab} label={label} />
        ) : (
          <figcaption className="text-xs text-code-muted">{label}</figcaption>
        )}
        <button
          type="button"
          className="text-xs text-code-muted hover:text-code-ink"
          onClick={() =>
            navigator.clipboard.writeText(text).then(
              () => setCopied("ok"),
              () => setCopied("failed"),
            )
          }
        >
          {copied === "ok" ? "Copied" : copied === "failed" ? "Copy failed" : "Copy"}
        </button>
        <span className="sr-only" aria-live="polite">
          {copied === "ok" ? "Copied to clipboard" : copied === "failed" ? "Could not copy to clipboard" : ""}
        </span>
      </div>
      <pre className="overflow-x-auto p-3 font-mono text-xs leading-relaxed whitespace-pre">{text}</pre>
    </figure>
  );
}

export function ProgressBar({ done, total, label }: { done: number; total: number; label: string }) {
  const percent = total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
  return (
    <div className="flex flex-col gap-1">
      <div
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={total > 0 ? percent : undefined}
        className="h-2 overflow-hidden rounded-full bg-surface-sunken"
      >
        <div className="h-full bg-primary transition-all" style={{ width: `${percent}%` }} />
      </div>
      <p className="text-xs text-fg-subtle">
        {total > 0 ? `${formatSize(done)} of ${formatSize(total)} (${percent}%)` : "Starting…"}
      </p>
    </div>
  );
}

export function formatSize(bytes: number): string {
  if (bytes >= 1_073_741_824) return `${(bytes / 1_073_741_824).toFixed(1)} GB`;
  if (bytes >= 1_048_576) return `${Math.round(bytes / 1_048_576)} MB`;
  return `${Math.max(0, Math.round(bytes / 1024))} KB`;
}

export type StepItem = { id: string; label: string; status: "pending" | "active" | "done" | "failed"; meta?: string };
const stepWords = { pending: "Waiting", active: "In progress", done: "Done", failed: "Failed" };

export function StepList({ steps }: { steps: readonly StepItem[] }) {
  return (
    <ol className="flex flex-col gap-1.5">
      {steps.map((step) => (
        <li key={step.id} className="flex items-center gap-2 text-sm">
          <span className={cx(step.status === "done" && "text-success", step.status === "failed" && "text-danger")}>
            {step.status === "active" ? (
              <Spinner size={14} />
            ) : (
              <Icon
                name={step.status === "done" ? "check-circle" : step.status === "failed" ? "x-circle" : "circle"}
                size={14}
              />
            )}
          </span>
          <span className="sr-only">{stepWords[step.status]}: </span>
          <span className="flex-1">{step.label}</span>
          {step.meta && <span className="text-xs text-fg-subtle">{step.meta}</span>}
        </li>
      ))}
    </ol>
  );
}

export type PillTone = "live" | "busy" | "attention" | "idle";
const pillDots: Record<PillTone, string> = {
  live: "bg-success",
  busy: "bg-primary",
  attention: "bg-warning",
  idle: "bg-fg-subtle",
};

export function StatusPill({ tone, label }: { tone: PillTone; label: string }) {
  return (
    <span className="inline-flex items-center gap-1.5 rounded-full border border-border bg-surface-raised px-2 py-0.5 text-xs">
      <span aria-hidden className={cx("h-2 w-2 rounded-full", pillDots[tone])} />
      {label}
    </span>
  );
}

// Relative luminance of a "#rrggbb" colour, or null for anything else.
export function luminance(colour: string): number | null {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
  if (!match) return null;
  const [r, g, b] = match.slice(1).map((hex) => {
    const c = parseInt(hex, 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function safeLogo(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "https:" && !parsed.username && !parsed.password ? url : null;
  } catch {
    return null;
  }
}

export function BrandMark({
  name,
  logoUrl,
  color,
  size = 24,
  showName = false,
}: {
  name: string;
  logoUrl?: string | null;
  color: string;
  size?: number;
  showName?: boolean;
}) {
  const colour = /^#[0-9a-f]{6}$/i.test(color) ? color : "#4F46E5";
  const logo = safeLogo(logoUrl);
  const light = luminance(colour);
  const mark = logo ? (
    <img src={logo} alt={`${name} logo`} width={size} height={size} referrerPolicy="no-referrer" className="rounded-full" />
  ) : (
    <span
      aria-hidden={showName || undefined}
      role={showName ? undefined : "img"}
      aria-label={showName ? undefined : name}
      className="inline-flex items-center justify-center rounded-full font-semibold"
      style={{
        width: size,
        height: size,
        background: colour,
        color: light !== null && light > 0.4 ? "#000" : "#fff",
        fontSize: size * 0.5,
      }}
    >
      {[...name][0]?.toUpperCase() ?? "?"}
    </span>
  );
  if (!showName) return mark;
  return (
    <span className="inline-flex items-center gap-2">
      {mark}
      <span className="font-semibold">{name}</span>
    </span>
  );
}

export function Logo({ height = 28 }: { height?: number }) {
  const width = Math.round((height * 880.31) / 210);
  return (
    <span className="inline-flex">
      <img src="/brand/logo-horizontal.svg" alt="Tessik" width={width} height={height} className="tessik-light-only" />
      <img src="/brand/logo-horizontal-dark.svg" alt="Tessik" width={width} height={height} className="tessik-dark-only" />
    </span>
  );
}

export type ModelGroup = { label: string; models: readonly { value: string; label: string }[] };

// A select with one group per provider, an optional empty choice, extra
// choices at the end, and a "Custom" group holding the current value when
// no group lists it.
export function ModelPicker({
  id,
  value,
  groups,
  onChange,
  emptyLabel,
  extra = [],
  ...rest
}: Omit<SelectHTMLAttributes<HTMLSelectElement>, "onChange" | "value"> & {
  value: string;
  groups: readonly ModelGroup[];
  onChange: (value: string) => void;
  emptyLabel?: string;
  extra?: readonly { value: string; label: string }[];
}) {
  const listed = groups.some((g) => g.models.some((m) => m.value === value)) || extra.some((m) => m.value === value);
  return (
    <Select id={id} value={value} onChange={(e) => onChange(e.target.value)} {...rest}>
      {emptyLabel !== undefined && <option value="">{emptyLabel}</option>}
      {groups.map((group) => (
        <optgroup key={group.label} label={group.label}>
          {group.models.map((m) => (
            <option key={m.value} value={m.value}>
              {m.label}
            </option>
          ))}
        </optgroup>
      ))}
      {extra.map((m) => (
        <option key={m.value} value={m.value}>
          {m.label}
        </option>
      ))}
      {value !== "" && !listed && (
        <optgroup label="Custom">
          <option value={value}>{value}</option>
        </optgroup>
      )}
    </Select>
  );
}
