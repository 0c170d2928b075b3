// The room window of the Tavrimeno account (view "tavrimeno"): sign-in, the
// creation of the sync room, the connection panel with the blocks the
// `connection` filter selects, and the room itself. Errors show the message
// as it came.

import { SectionIndex, type IndexEntry } from "../ui/SectionIndex";
import { useEffect, useRef, useState } from "preact/hooks";
import { plainErrorMessage } from "../base/errors";
import { usePoll, useSingleAction } from "../base/hooks";
import { ShownOnceAnswered } from "../base/first_answers";
import { usePageLanguage } from "../base/page_language";
import { pageQuery } from "../base/query";
import { requestWorkspace } from "../base/request";
import type { RoomFileRef } from "./MoneyS3Panel";
import { PhoneConnectionDialog } from "./PhoneConnectionDialog";
import { RoomScreen } from "../rooms/RoomScreen";
import type { AccountReport } from "../sync/sync_model";
import { TavrimenoConnectionPanel, type PhoneDevice } from "./TavrimenoConnectionPanel";
import { TavrimenoSignIn } from "../sync/TavrimenoSignIn";
import { ROOM_SPACE, SIGNED_OUT_LOCALLY, blocksFor, type ConnectionBlock, type SignInOutcome } from "../sync/tavrimeno_room_model";

export const TAVRIMENO_ROOM_INTERVAL_MS = 3000;

interface RoomOverview {
  current?: { room?: { id?: unknown; name?: unknown }; files?: unknown } | null;
  devices?: unknown;
}

interface AccountAnswer {
  report?: AccountReport | null;
  signed_in?: boolean;
}

function roomFiles(overview: RoomOverview | undefined): RoomFileRef[] {
  const files = overview?.current?.files;
  if (!Array.isArray(files)) return [];
  return files
    .filter((file): file is { id: string; name: string } => !!file && typeof file.id === "string" && typeof file.name === "string")
    .map((file) => ({ id: file.id, name: file.name }));
}

function phoneDevices(overview: RoomOverview | undefined): PhoneDevice[] {
  if (!Array.isArray(overview?.devices)) return [];
  return (overview!.devices as unknown[])
    .filter((device): device is Record<string, unknown> => !!device && typeof device === "object" && typeof (device as { id?: unknown }).id === "string")
    .map((device) => ({ id: device.id as string, name: typeof device.name === "string" ? device.name : "", revoked: device.revoked === true }));
}

/** What a connected sign-in says about remembering the login. */
function rememberedText(outcome: SignInOutcome): string {
  if (typeof outcome.credential_warning === "string" && outcome.credential_warning !== "") {
    return `Signed in. The login could not be saved on this computer: ${outcome.credential_warning}`;
  }
  return outcome.remembered === true ? "Signed in. The login is saved in this computer’s credential store." : "";
}

const BLOCK_SECTIONS: Readonly<Record<ConnectionBlock, IndexEntry>> = {
  files: { target: '[data-block="files"]', label: "File sync" },
  money_s3: { target: '[data-block="money_s3"]', label: "Money S3" },
  pohoda: { target: '[data-block="pohoda"]', label: "Pohoda" },
};

function roomIndex(blocks: readonly ConnectionBlock[], hasRoom: boolean): IndexEntry[] {
  return [
    { target: ".tavrimeno-connection-panel", label: "Company and connectors" },
    ...blocks.map((block) => BLOCK_SECTIONS[block]),
    ...(hasRoom ? [{ target: ".room-screen", label: "Messages and files" }] : []),
  ];
}

/** What the room shows until the account and the room have answered. */
export const ROOM_LOADING = "Reading the room…";

/** The heading of the POHODA room's built-in stand-in and what it tells the user. */
export const POHODA_ROOM_HEADING = "Pohoda Room";
export const POHODA_STAND_IN_TEXT =
  "No Pohoda interface module is installed. Tesmora shows its own Pohoda panels below; to get the module, save its publisher under “Interface updates” at the end of this page.";

/**
 * `pohodaRoom`: shown as the POHODA room's stand-in while no interface module
 * is installed: headed "Pohoda Room", its POHODA panels before the sign-in.
 */
export function TavrimenoRoomWindow({ connection, pohodaRoom = false }: { connection?: string; pohodaRoom?: boolean }) {
  const filter = connection ?? pageQuery().get("connection");
  const blocks = blocksFor(filter);
  const room = usePoll(() => requestWorkspace<RoomOverview>(`room/state?space=${ROOM_SPACE}`), TAVRIMENO_ROOM_INTERVAL_MS);
  const [account, setAccount] = useState<AccountAnswer | null>(null);
  const [accountVersion, setAccountVersion] = useState(0);
  const [refreshKey, setRefreshKey] = useState(0);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const open = useRef(true);

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  useEffect(() => {
    requestWorkspace<AccountAnswer>("tavrimeno/account").then(
      (answer) => open.current && setAccount(answer && typeof answer === "object" ? answer : { signed_in: false }),
      (reason) => open.current && setError(plainErrorMessage(reason, "en")),
    );
  }, [accountVersion]);

  const accountChanged = () => {
    setAccountVersion((n) => n + 1);
    setRefreshKey((n) => n + 1);
  };

  const { busy, act } = useSingleAction({
    onStart: () => {
      setError("");
      setNotice("");
    },
    onFailure: (reason) => setError(plainErrorMessage(reason, "en")),
  });

  const createRoom = () =>
    act(async () => {
      await requestWorkspace("tavrimeno/setup", {});
      await room.refresh();
      if (open.current) setRefreshKey((n) => n + 1);
    });
  const signOut = () =>
    act(async () => {
      const answer = await requestWorkspace<{ signed_out?: unknown }>("tavrimeno/sign-out");
      if (!open.current) return;
      setNotice(
        answer?.signed_out === false
          ? SIGNED_OUT_LOCALLY
          : "Signed out.",
      );
      accountChanged();
    });
  const signedIn = (outcome: SignInOutcome) => {
    setError("");
    setNotice(rememberedText(outcome));
    // The connected outcome carries the account: show it at once, then read it again.
    setAccount({ signed_in: true, report: outcome.report ?? null });
    accountChanged();
  };

  const current = room.value?.current;
  const roomId = current && typeof current.room?.id === "string" ? current.room.id : null;
  const email = account?.report?.profile?.email;
  const heading = pohodaRoom ? POHODA_ROOM_HEADING : "Tavrimeno Room";
  usePageLanguage("en", `Tesmora · ${heading}`);
  const signIn = account?.signed_in === false && <TavrimenoSignIn onSignedIn={signedIn} />;
  // The parts below show together once the account and the room have
  // answered and each part its own first read, so none of them pushes
  // another down after the first paint.
  const answered = (account !== null || error !== "") && (room.value !== undefined || room.error !== undefined);
  const loading = (
    <p class="loading" role="status">
      {ROOM_LOADING}
    </p>
  );

  return (
    <main class="tavrimeno-room" data-connection={blocks.join(",")}>
      <header class="tavrimeno-room-header">
        <h1>{heading}</h1>
        {account?.signed_in === true && (
          <p class="account" data-signed-in="1">
            Signed in{email ? ` as ${email}` : ""}
            {account.report?.environment ? ` (${account.report.environment})` : ""}{" "}
            <button type="button" name="sign-out" disabled={busy} onClick={() => void signOut()}>Sign out</button>
          </p>
        )}
      </header>
      <SectionIndex label="Parts of this room" entries={roomIndex(blocks, roomId !== null)} />
      {/* One line for the room's own results: the latest action's error or
          notice, else a failed read of the room. */}
      {error !== "" ? (
        <p class="error" role="alert">{error}</p>
      ) : notice !== "" ? (
        <p class="notice" role="status">{notice}</p>
      ) : (
        room.error !== undefined && <p class="error">{plainErrorMessage(room.error, "en")}</p>
      )}

      {pohodaRoom && <p class="stand-in">{POHODA_STAND_IN_TEXT}</p>}
      {!answered && loading}
      {answered && (
        <ShownOnceAnswered meanwhile={loading}>
      {!pohodaRoom && signIn}

      {room.value && !roomId && (
        <section class="create-room">
          <h2>Sync Room</h2>
          <p>This workspace has no Tavrimeno sync Room yet. Create it to bind a company and exchange its documents here.</p>
          <button type="button" name="create-room" disabled={busy} onClick={() => void createRoom()}>Create the sync Room</button>
        </section>
      )}

      <TavrimenoConnectionPanel
        blocks={blocks}
        devices={phoneDevices(room.value)}
        roomFiles={roomFiles(room.value)}
        refreshKey={refreshKey}
        onAccountChange={accountChanged}
        signInBelow={pohodaRoom}
      />
      {pohodaRoom && signIn}

      {roomId && (
        <RoomScreen
          space={ROOM_SPACE}
          connections={blocks.join(",")}
          phoneDialog={(close) => <PhoneConnectionDialog onClose={close} />}
        />
      )}
        </ShownOnceAnswered>
      )}
    </main>
  );
}
