// The bundle of "apps.html".

import { render } from "preact";
import { installDropRefusal } from "./drop";
import { AppLibrary } from "./screens/AppLibrary";
import { followCachedTheme } from "./settings";
import "./style.css";
import { AppBar } from "./ui/AppBar";
import { installTabKeys } from "./ui/tabs";

installDropRefusal(window);
installTabKeys(document);
followCachedTheme();
render(
  <>
    <AppBar />
    <AppLibrary />
  </>,
  document.getElementById("app")!,
);
