// The main bundle of "index.html" and "workspace.html": chooses the screen
// from the query.

import { render, type ComponentType } from "preact";
import { installDropRefusal } from "./drop";
import { PohodaModuleHost } from "./modules/PohodaModuleHost";
import { pageQuery, selectScreen, type ScreenName } from "./query";
import { ConnectionCanvas } from "./screens/ConnectionCanvas";
import { ConnectorRoom } from "./screens/ConnectorRoom";
import { PersonalWorkspace } from "./screens/PersonalWorkspace";
import { TavrimenoRoomWindow } from "./screens/TavrimenoRoomWindow";
import { VexoRoomWindow } from "./screens/VexoRoomWindow";
import { VexoStore, YourSpaceHome } from "./screens/VexoStore";
import { applyTheme, cachedTheme, followCachedTheme } from "./settings";
import "./style.css";
import { AppBar } from "./ui/AppBar";
import { installTabKeys } from "./ui/tabs";

const SCREENS: Record<ScreenName, ComponentType> = {
  ConnectionCanvas,
  VexoRoomWindow,
  VexoStore,
  PohodaModuleHost,
  TavrimenoRoomWindow: () => <TavrimenoRoomWindow />,
  PersonalWorkspace,
  YourSpaceHome,
  ConnectorRoom,
};

installDropRefusal(window);
installTabKeys(document);
const screen = selectScreen(pageQuery());
if (screen === "ConnectorRoom") applyTheme(cachedTheme());
// The personal workspace keeps a theme of its own; every other screen shows
// the main window's.
else if (screen !== "PersonalWorkspace") followCachedTheme();
const Screen = SCREENS[screen];
render(
  <>
    {screen !== "ConnectorRoom" && <AppBar />}
    <Screen />
  </>,
  document.getElementById("app")!,
);
