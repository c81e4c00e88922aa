import { computed, signal } from "@preact/signals";
import { callCommand, subscribe } from "../bridge/event.js";
import { failureText, isTab, tabFromFragment } from "./format.js";

// The view never holds a setting of its own: `info` mirrors the native side and every control
// shows what the core stored, not what the user asked for.
export const info = signal(null);
export const settings = computed(() => info.value?.settings ?? null);
export const tab = signal(tabFromFragment(location.hash));
export const updateInfo = signal(null);
export const claudeError = signal("");
export const tokenShown = signal(false);

export async function loadInfo() {
  info.value = await callCommand("settings_info");
}

export function sendChange(change) {
  // The core answers with a "settings" event when the change took; a refused change shows nothing.
  callCommand("send_intent", { intent: { kind: "change", change } }).catch(() => {});
}

export function applyUpdate() {
  callCommand("apply_update").catch(() => {});
}

export function showTab(name) {
  if (isTab(name)) tab.value = name;
}

export function settingsChanged(payload) {
  // Before the first answer there is nothing to patch; that answer stands until the next event.
  if (info.value === null) return;
  info.value = { ...info.value, settings: payload };
}

export async function claudeAction(command) {
  claudeError.value = "";
  try {
    await callCommand(command);
    await loadInfo();
  } catch (error) {
    claudeError.value = failureText(error);
  }
}

export function copyText(text) {
  // The clipboard may be missing (no secure context) or refuse the write; either way the
  // button simply does nothing rather than surfacing an error the user can't act on.
  try {
    Promise.resolve(navigator.clipboard.writeText(text)).catch(() => {});
  } catch {
    // navigator.clipboard absent or writeText threw synchronously.
  }
}

export function start(draw) {
  subscribe("show-tab", (event) => showTab(event.payload)).catch(() => {});
  loadInfo().catch(() => {});
  subscribe("settings", (event) => settingsChanged(event.payload)).catch(() => {});
  callCommand("update_info")
    .then((answer) => {
      updateInfo.value = answer;
    })
    .catch(() => {});
  draw();
}
