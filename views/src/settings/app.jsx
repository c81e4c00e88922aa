import { GeneralTab } from "./general.jsx";
import { HooksTab } from "./hooks.jsx";
import { MomentsTab } from "./moments.jsx";
import { TABS } from "./format.js";
import { settings, tab } from "./state.js";

const PAGES = { general: GeneralTab, moments: MomentsTab, hooks: HooksTab };

function Content() {
  // Nothing is drawn until the first settings_info answer: a control must never show a guess.
  if (settings.value === null) return <main class="content" />;
  const Page = PAGES[tab.value];
  return (
    <main class="content">
      <Page />
    </main>
  );
}

export function App() {
  const current = tab.value;
  return (
    <div class="wbody">
      <nav class="nav" aria-label="Settings sections">
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            aria-current={t.id === current ? "true" : "false"}
            onClick={() => (tab.value = t.id)}
          >
            {t.label}
          </button>
        ))}
      </nav>
      <Content />
    </div>
  );
}
