import { render } from "preact";
import { App } from "./app.jsx";
import { start } from "./state.js";
import "./settings.css";

start(() => render(<App />, document.getElementById("app")));
