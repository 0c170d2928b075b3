// The bundle of "apps.html".

import { render } from "preact";
import { installDropRefusal } from "./drop";
import { AppLibrary } from "./screens/AppLibrary";
import "./style.css";

installDropRefusal(window);
render(<AppLibrary />, document.getElementById("app")!);
