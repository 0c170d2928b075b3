// The main bundle of "index.html" and "workspace.html": chooses the screen
// from the query.

import { render, type ComponentType } from "preact";
import { installDropRefusal } from "./base/drop";
import { PohodaModuleHost } from "./modules/PohodaModuleHost";
import { pageQuery, selectScreen, type ScreenName } from "./base/query";
import { ConnectionCanvas } from "./rooms/ConnectionCanvas";
import { ConnectorRoom } from "./connectors/ConnectorRoom";
import { PersonalWorkspace } from "./personal/PersonalWorkspace";
import { TavrimenoRoomWindow } from "./pohoda/TavrimenoRoomWindow";
import { VexoRoomWindow } from "./store/VexoRoomWindow";
import { VexoStore, YourSpaceHome } from "./store/VexoStore";
import { applyTheme, cachedTheme, followCachedTheme } from "./base/settings";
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
