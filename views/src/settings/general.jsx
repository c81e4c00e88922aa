import { Group, Row, Switch } from "./controls.jsx";
import { applyUpdate, info, sendChange, settings, updateInfo } from "./state.js";

function MonitorSelect({ monitor }) {
  // The first entry is the primary monitor, offered as "Primary monitor" (null) rather than by name,
  // so the glorn follows whichever display is primary later.
  const others = (info.value?.monitors ?? []).slice(1);
  return (
    <select
      aria-label="Show on"
      value={monitor ?? ""}
      onChange={(e) => {
        const name = e.currentTarget.value;
        sendChange({ kind: "monitor", name: name === "" ? null : name });
      }}
    >
      <option value="">Primary monitor</option>
      {others.map((m) => (
        <option key={m.name} value={m.name}>
          {m.label}
        </option>
      ))}
    </select>
  );
}

function UpdateGroup({ s }) {
  const update = updateInfo.value;
  if (!update || update.updates_here !== true) return null;
  const ready = typeof update.ready === "string" && update.ready !== "" ? update.ready : null;
  return (
    <Group>
      <Row
        title="Install updates automatically"
        detail="Updates are checked and verified quietly. They only apply when you restart Orvane or sign in."
      >
        <Switch
          label="Install updates automatically"
          on={s.auto_update}
          onToggle={(on) => sendChange({ kind: "auto_update", on })}
        />
      </Row>
      {ready !== null ? (
        <Row title={`Orvane ${ready} is ready`} detail="Restart now to update, or it waits until you quit.">
          <button type="button" class="btn acc" onClick={applyUpdate}>
            Restart to update
          </button>
        </Row>
      ) : null}
    </Group>
  );
}

export function GeneralTab() {
  const s = settings.value;
  return (
    <>
      <h3>General</h3>
      <Group>
        <Row title="Start with Windows" detail="Orvane opens quietly when you sign in.">
          <Switch
            label="Start with Windows"
            on={s.start_with_windows}
            onToggle={(on) => sendChange({ kind: "start_with_windows", on })}
          />
        </Row>
        <Row
          title="Invisible mode"
          detail="Hidden until your pointer rests on the top edge. Moments still break through."
        >
          <Switch
            label="Invisible mode"
            on={s.invisible}
            onToggle={(on) => sendChange({ kind: "invisible", on })}
          />
        </Row>
        <Row title="Open Orvane" detail="How the pointer opens it.">
          <select
            aria-label="Open Orvane"
            value={s.open_mode}
            onChange={(e) => sendChange({ kind: "open_mode", mode: e.currentTarget.value })}
          >
            <option value="click">Hover, then click to expand</option>
            <option value="hover">Expand on hover</option>
          </select>
        </Row>
        <Row title="Show on" detail="Where the glorn lives.">
          <MonitorSelect monitor={s.monitor} />
        </Row>
      </Group>
      <Group>
        <Row title="UI sounds" detail="Soft cues for open, close and Moments.">
          <Switch label="UI sounds" on={s.sounds} onToggle={(on) => sendChange({ kind: "sounds", on })} />
        </Row>
        <Row title="Volume" detail="Separate from system volume.">
          <input
            type="range"
            min="0"
            max="100"
            step="1"
            aria-label="Sound volume"
            value={String(s.volume)}
            disabled={!s.sounds}
            onChange={(e) => sendChange({ kind: "volume", percent: Number(e.currentTarget.value) })}
          />
        </Row>
      </Group>
      <UpdateGroup s={s} />
    </>
  );
}
