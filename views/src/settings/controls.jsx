export function Switch({ on, label, onToggle }) {
  // The switch reflects the stored value only; it moves when the core's "settings" event says so.
  return (
    <button
      type="button"
      class="sw"
      role="switch"
      aria-checked={on ? "true" : "false"}
      aria-label={label}
      onClick={() => onToggle(!on)}
    />
  );
}

export function Row({ title, detail, children }) {
  return (
    <div class="srow">
      <div class="k">
        <strong>{title}</strong>
        {detail ? <span>{detail}</span> : null}
      </div>
      {children}
    </div>
  );
}

export function Group({ children }) {
  return <div class="group">{children}</div>;
}
