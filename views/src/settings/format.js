// Pure helpers of the settings view: no DOM, no host, so they stay easy to reason about.

export const TABS = [
  { id: "general", label: "General" },
  { id: "moments", label: "Moments" },
  { id: "hooks", label: "Hooks" },
];

export const DEFAULT_HOOKS_PORT = 51723;

export function isTab(name) {
  return TABS.some((t) => t.id === name);
}

// The window opens "settings.html#<tab>"; a bare "#" or an unknown name falls back to General.
export function tabFromFragment(hash) {
  const name = typeof hash === "string" && hash.startsWith("#") ? hash.slice(1) : "";
  return isTab(name) ? name : "general";
}

const BULLETS = "\u2022".repeat(12);

export function maskedToken(token, shown) {
  if (shown) return token;
  // Count characters, not UTF-16 units, so a token never shows half a surrogate pair.
  return BULLETS + Array.from(token).slice(-4).join("");
}

// The native side clamps and rejects; the view only forwards what the field holds, keeping the
// setting's own key order so the native reader sees the lengths as stored.
export function pomodoroChange(pomodoro, field, text) {
  const change = { kind: "pomodoro" };
  const edited = Number(text);
  for (const [key, value] of Object.entries(pomodoro)) {
    change[key] = key === field ? edited : value;
  }
  if (!(field in change)) change[field] = edited;
  return change;
}

// Command failures arrive as the native side's message text; anything else is shown as best we can.
export function failureText(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // A cyclic or otherwise unserialisable value: fall through to the plain conversion.
  }
  return String(error);
}

// The Hooks tab's example, one command a line, each line cut into the words that belong
// together (an option with its value), so that a line too long for the box breaks between them.
export function hooksExample(port) {
  return [
    ['glorn "Build done"'],
    ['glorn "Tests failed"', "--icon alert", "--color critical"],
    [
      "curl -X POST",
      `http://127.0.0.1:${port}/notify`,
      '-H "Authorization: Bearer <token>"',
      `-d '{"text":"Deploy finished"}'`,
    ],
  ];
}
