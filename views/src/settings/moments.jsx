import { Group, Row, Switch } from "./controls.jsx";
import { pomodoroChange } from "./format.js";
import { claudeAction, claudeError, info, sendChange, settings } from "./state.js";

const GROUPS = [
  { value: "charging", title: "Charging", detail: "Charger connected or unplugged." },
  { value: "battery", title: "Low battery", detail: "At 20% and 10%." },
  { value: "downloads", title: "Downloads", detail: "A file finished downloading." },
  { value: "timers", title: "Timers", detail: "A countdown or Pomodoro phase ended." },
  { value: "hooks", title: "Hooks", detail: "Messages from your scripts." },
  { value: "claude", title: "Claude usage", detail: "At 80% and 90% of your five-hour limit." },
];

const POMODORO_FIELDS = [
  { label: "Focus ", field: "focus_min", min: 5, max: 90 },
  { label: "Break ", field: "short_break_min", min: 1, max: 60 },
  { label: "Long ", field: "long_break_min", min: 1, max: 60 },
];

const BRIDGE_COMMAND = "glorn claude-statusline";

function ClaudeRow() {
  const i = info.value;
  if (i.claude_connected === true) {
    return (
      <Row title="Claude Code" detail="Connected: Orvane hears your usage from Claude Code's status line.">
        <button type="button" class="btn" onClick={() => claudeAction("claude_disconnect")}>
          Disconnect
        </button>
      </Row>
    );
  }
  const yours = typeof i.claude_status_line === "string" ? i.claude_status_line : "none";
  return (
    <Row
      title="Claude Code"
      detail={`Connecting sets Claude Code's status line to "${BRIDGE_COMMAND}". Yours (${yours}) keeps running as before. Backed up first; Disconnect puts it back.`}
    >
      <button type="button" class="btn acc" onClick={() => claudeAction("claude_connect")}>
        Connect
      </button>
    </Row>
  );
}

export function MomentsTab() {
  const s = settings.value;
  const muted = Array.isArray(s.moments_off) ? s.moments_off : [];
  const error = claudeError.value;
  return (
    <>
      <h3>Moments</h3>
      <p class="note">
        Moments pop out for a few seconds, even when Orvane is hidden. In fullscreen apps only critical ones show.
      </p>
      <Group>
        {GROUPS.map((g) => (
          <Row key={g.value} title={g.title} detail={g.detail}>
            <Switch
              label={g.title}
              on={!muted.includes(g.value)}
              onToggle={(on) => sendChange({ kind: "moment", moment: g.value, on })}
            />
          </Row>
        ))}
      </Group>
      <Group>
        <Row title="Pomodoro" detail="Focus 5 to 90 min, breaks 1 to 60.">
          <div class="row">
            {POMODORO_FIELDS.map((f) => (
              <label key={f.field} class="row">
                {f.label}
                <input
                  type="number"
                  min={String(f.min)}
                  max={String(f.max)}
                  value={String(s.pomodoro[f.field])}
                  onChange={(e) => sendChange(pomodoroChange(settings.value.pomodoro, f.field, e.currentTarget.value))}
                />
              </label>
            ))}
          </div>
        </Row>
      </Group>
      <Group>
        <ClaudeRow />
      </Group>
      {error !== "" ? <p class="note err">{error}</p> : null}
    </>
  );
}
