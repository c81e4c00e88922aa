import { Group, Row, Switch } from "./controls.jsx";
import { DEFAULT_HOOKS_PORT, hooksExample, maskedToken } from "./format.js";
import { copyText, info, sendChange, settings, tokenShown } from "./state.js";

export function HooksTab() {
  const s = settings.value;
  const i = info.value;
  const token = typeof i.hooks_token === "string" ? i.hooks_token : "";
  const port = typeof i.hooks_port === "number" ? i.hooks_port : DEFAULT_HOOKS_PORT;
  const shown = tokenShown.value;
  return (
    <>
      <h3>Hooks</h3>
      <Group>
        <Row
          title="Allow hooks"
          detail="Let scripts on this PC send messages to the glorn. Never reachable from the network."
        >
          <Switch label="Allow hooks" on={s.hooks} onToggle={(on) => sendChange({ kind: "hooks", on })} />
        </Row>
        <Row title="Token" detail="The glorn command reads this for you.">
          <div class="row">
            <span class="mono">{maskedToken(token, shown)}</span>
            <button type="button" class="btn" onClick={() => (tokenShown.value = !tokenShown.value)}>
              {shown ? "Hide" : "Show"}
            </button>
            <button type="button" class="btn" onClick={() => copyText(token)}>
              Copy
            </button>
          </div>
        </Row>
      </Group>
      <pre class="code">
        {hooksExample(port).map((words, line) => [
          line > 0 && "\n",
          words.map((w, i) => [i > 0 && " ", <span class="words">{w}</span>]),
        ])}
      </pre>
      <p class="note">
        Hook messages always carry a small "hook" tag, so a script can't pass itself off as Orvane.
      </p>
    </>
  );
}
