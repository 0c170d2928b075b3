// The bundle of "apps.html".

import { render } from "preact";
import { installDropRefusal } from "./base/drop";
import { AppLibrary } from "./library/AppLibrary";
import { followCachedTheme } from "./base/settings";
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
