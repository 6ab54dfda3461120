// Small building blocks of the screens: setting rows, switches, buttons, notices.
import type { ComponentChildren } from "preact";
import { useId } from "preact/hooks";

export function Card(props: { title?: string; children: ComponentChildren; id?: string }) {
  const headingId = useId();
  return (
    <section class="card" id={props.id} aria-labelledby={props.title === undefined ? undefined : headingId}>
      {props.title !== undefined && (
        <h2 class="card-title" id={headingId}>
          {props.title}
        </h2>
      )}
      {props.children}
    </section>
  );
}

interface RowProps {
  label: string;
  hint?: string | null;
  // Why the control cannot be used; shown instead of nothing, never hidden.
  reason?: string | null;
  labelId: string;
  children: ComponentChildren;
}

export function SettingRow(props: RowProps) {
  return (
    <div class="row">
      <div class="row-text">
        <div class="row-label" id={props.labelId}>
          {props.label}
        </div>
        {props.hint && <div class="row-hint">{props.hint}</div>}
        {props.reason && <div class="row-reason">{props.reason}</div>}
      </div>
      <div class="row-control">{props.children}</div>
    </div>
  );
}

interface SwitchProps {
  label: string;
  hint?: string | null;
  reason?: string | null;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
  testId?: string;
}

export function SwitchRow(props: SwitchProps) {
  const id = useId();
  const hintId = `${id}-hint`;
  return (
    <SettingRow label={props.label} hint={props.hint} reason={props.reason} labelId={id}>
      <button
        type="button"
        role="switch"
        class="switch"
        aria-checked={props.checked}
        aria-labelledby={id}
        aria-describedby={props.hint || props.reason ? hintId : undefined}
        disabled={props.disabled}
        data-testid={props.testId}
        onClick={() => props.onChange(!props.checked)}
      >
        <span class="switch-knob" aria-hidden="true" />
      </button>
      {(props.hint || props.reason) && (
        <span id={hintId} class="visually-hidden">
          {[props.hint, props.reason].filter(Boolean).join(" ")}
        </span>
      )}
    </SettingRow>
  );
}

export function Button(props: {
  children: ComponentChildren;
  onClick: () => void;
  kind?: "primary" | "secondary" | "quiet" | "danger";
  disabled?: boolean;
  testId?: string;
  label?: string;
}) {
  return (
    <button
      type="button"
      class={`button button-${props.kind ?? "secondary"}`}
      disabled={props.disabled}
      data-testid={props.testId}
      aria-label={props.label}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

export function InlineNotice(props: { tone: "info" | "success" | "error"; children: ComponentChildren; testId?: string }) {
  return (
    <p class={`inline-notice inline-notice-${props.tone}`} role={props.tone === "error" ? "alert" : "status"} data-testid={props.testId}>
      {props.children}
    </p>
  );
}
