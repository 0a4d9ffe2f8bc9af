import { render } from "preact";
import { AppRoot } from "./app/AppRoot";

// The system's context menu only where it helps: copying and pasting text.
document.addEventListener("contextmenu", (event) => {
  const target = event.target instanceof Element ? event.target : null;
  if (!target?.closest("input, textarea, pre")) event.preventDefault();
});

const root = document.getElementById("root");
if (root) render(<AppRoot />, root);
