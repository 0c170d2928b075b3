// The outside services of a space: connect, open, read and forget each one,
// page through a Plane reading, and hand a reading to the chat as context.
// Tokens and passwords live only in the connect form's state and are cleared
// when the request settles.

import { useEffect, useState } from "preact/hooks";
import { requestWorkspace } from "../base/request";
import { inNativeWindow } from "../base/shell";
import {
  EMPTY_CONNECTION_FORM,
  EMPTY_READ_FORM,
  RESOURCES,
  UMAMI_DAYS,
  connectionBody,
  connectionStyle,
  nextCursor,
  readBody,
  type ConnectionForm,
  type ReadForm,
  type Reading,
  type ServiceConnection,
} from "./assistant";
import { Feedback, useAction } from "./ui";

const RESOURCE_NAMES: Readonly<Record<string, string>> = {
  search_email: "Search email",
  read_email: "One message",
  read_thread: "One thread",
  people: "People",
  companies: "Companies",
  opportunities: "Opportunities",
  projects: "Projects",
  issues: "Tasks of a project",
  websites: "Websites",
  stats: "Traffic",
  pages: "Pages",
  referrers: "Referrers",
  dashboards: "Dashboards",
  charts: "Charts",
  chart_data: "Data of a chart",
};

type Setter<T> = (change: Partial<T>) => void;

function field(value: string, onValue: (text: string) => void) {
  return { value, onInput: (event: Event) => onValue((event.currentTarget as HTMLInputElement).value) };
}

function ConnectFields({ connection, form, set }: { connection: string; form: ConnectionForm; set: Setter<ConnectionForm> }) {
  const style = connectionStyle(connection);
  const secret = { type: "password", autocomplete: "off" } as const;
  if (style === "token") {
    return <label>API token <input name="service-token" placeholder="API token" {...secret} {...field(form.token, (token) => set({ token }))} /></label>;
  }
  return (
    <>
      <label>Service address <input name="base-url" placeholder="https://" {...field(form.base_url, (base_url) => set({ base_url }))} /></label>
      {style === "plane" ? (
        <label>Workspace slug <input name="workspace" placeholder="Workspace slug" {...field(form.workspace, (workspace) => set({ workspace }))} /></label>
      ) : (
        <label>Sign-in <select
          name="auth"
          value={form.auth}
          onChange={(event) => set({ auth: (event.currentTarget as HTMLSelectElement).value === "password" ? "password" : "token" })}
        >
          <option value="token">API token</option>
          <option value="password">Username and password</option>
        </select></label>
      )}
      {style === "address" && form.auth === "password" ? (
        <>
          <label>Username <input name="username" placeholder="Username" autocomplete="off" {...field(form.username, (username) => set({ username }))} /></label>
          <label>Password <input name="password" placeholder="Password" {...secret} {...field(form.password, (password) => set({ password }))} /></label>
        </>
      ) : (
        <label>API token <input name="service-token" placeholder="API token" {...secret} {...field(form.token, (token) => set({ token }))} /></label>
      )}
    </>
  );
}

function ReadFields({ connection, form, set }: { connection: string; form: ReadForm; set: Setter<ReadForm> }) {
  const resources = RESOURCES[connection] ?? [];
  const resource = form.resource || resources[0] || "";
  return (
    <>
      <label>What to read <select
        name="resource"
        value={resource}
        onChange={(event) => set({ resource: (event.currentTarget as HTMLSelectElement).value })}
      >
        {resources.map((entry) => (
          <option key={entry} value={entry}>
            {RESOURCE_NAMES[entry] ?? entry}
          </option>
        ))}
      </select></label>
      {resource === "search_email" && <label>Search <input name="query" placeholder="in:inbox" {...field(form.query, (query) => set({ query }))} /></label>}
      {(resource === "read_email" || resource === "read_thread") && (
        <label>Message or thread ID <input name="message-id" placeholder="ID" {...field(form.id, (id) => set({ id }))} /></label>
      )}
      {resource === "issues" && <label>Project ID <input name="project-id" placeholder="Project ID" {...field(form.project_id, (project_id) => set({ project_id }))} /></label>}
      {connection === "umami" && resource !== "websites" && (
        <>
          <label>Website ID <input name="website-id" placeholder="Website ID" {...field(form.website_id, (website_id) => set({ website_id }))} /></label>
          <label>Period <select name="days" value={String(form.days)} onChange={(event) => set({ days: Number((event.currentTarget as HTMLSelectElement).value) })}>
            {UMAMI_DAYS.map((days) => (
              <option key={days} value={String(days)}>
                {days === 1 ? "Last day" : `Last ${days} days`}
              </option>
            ))}
          </select></label>
        </>
      )}
      {resource === "chart_data" && <label>Chart ID <input name="chart-id" placeholder="Chart ID" inputMode="numeric" {...field(form.chart_id, (chart_id) => set({ chart_id }))} /></label>}
    </>
  );
}

function ServiceCard({ space, service, refresh, onAttach }: {
  space: string;
  service: ServiceConnection;
  refresh: () => Promise<unknown>;
  onAttach: (label: string, content: string) => void;
}) {
  const action = useAction();
  const [connecting, setConnecting] = useState(false);
  const [connectForm, setConnectForm] = useState<ConnectionForm>(EMPTY_CONNECTION_FORM);
  const [readForm, setReadForm] = useState<ReadForm>(EMPTY_READ_FORM);
  const [reading, setReading] = useState<Reading | undefined>(undefined);
  const name = service.name ?? service.id;

  const connect = (event: Event) => {
    event.preventDefault();
    const body = connectionBody(space, service.id, connectForm);
    void action.run(async () => {
      try {
        await requestWorkspace("assistant/connection", body);
        setConnecting(false);
      } finally {
        // Secrets never outlive their request, whatever it answered.
        setConnectForm((form) => ({ ...form, token: "", password: "" }));
      }
      await refresh();
      return `${name} is connected in this space.`;
    });
  };
  const forget = () =>
    action.run(async () => {
      await requestWorkspace("assistant/connection/forget", { space_id: space, connection: service.id });
      setReading(undefined);
      await refresh();
      return `${name} was forgotten in this space.`;
    });
  const open = () =>
    action.run(async () => {
      const answer = await requestWorkspace<{ url?: string; browser_opened?: boolean }>("assistant/open-service", {
        space_id: space,
        connection: service.id,
      });
      // The desktop stage opens the address in the browser; elsewhere it is shown.
      const opened = inNativeWindow() && answer?.browser_opened !== false;
      if (!opened && typeof answer?.url === "string") return `Open this address in your browser: ${answer.url}`;
    });
  const read = (cursor?: string) =>
    action.run(async () => {
      setReading(await requestWorkspace<Reading>("assistant/read", readBody(space, service.id, readForm, cursor)));
    });
  const readNow = (event: Event) => {
    event.preventDefault();
    void read();
  };
  const cursor = nextCursor(reading);

  return (
    <li class="as-service" data-connection={service.id} data-configured={service.configured ? "1" : "0"}>
      <h4>
        {name} <span class="pw-meta">{service.configured ? "connected" : "not connected"}</span>
      </h4>
      {service.description && <p class="pw-meta">{service.description}</p>}
      <div class="pw-row">
        <button type="button" name="connect-service" disabled={action.busy} onClick={() => setConnecting(!connecting)}>
          {service.configured ? "Reconnect" : "Connect"}
        </button>
        <button type="button" name="open-service" disabled={action.busy} onClick={() => void open()}>
          Open
        </button>
        {service.configured && (
          <button type="button" name="forget-service" disabled={action.busy} onClick={() => void forget()}>
            Forget
          </button>
        )}
      </div>
      {connecting && (
        <form class="as-connect pw-row" onSubmit={connect}>
          <ConnectFields connection={service.id} form={connectForm} set={(change) => setConnectForm((form) => ({ ...form, ...change }))} />
          <button type="submit" name="save-connection" disabled={action.busy}>
            Save connection
          </button>
        </form>
      )}
      {service.readable !== false && (
        <form class="as-read pw-row" onSubmit={readNow}>
          <ReadFields
            connection={service.id}
            form={readForm}
            set={(change) => {
              setReadForm((form) => ({ ...form, ...change }));
            }}
          />
          <button type="submit" name="read-service" disabled={action.busy}>
            Read
          </button>
        </form>
      )}
      <Feedback action={action} />
      {reading && (
        <div class="as-reading">
          <pre class="as-content">{reading.content ?? ""}</pre>
          {reading.truncated && <p class="pw-meta">The reading was cut to fit.</p>}
          <div class="pw-row">
            <button type="button" name="attach-reading" onClick={() => onAttach(`${name} ${reading.data?.resource ?? ""}`.trim(), reading.content ?? "")}>
              Use in chat
            </button>
            {cursor && (
              <button type="button" name="next-page" disabled={action.busy} onClick={() => void read(cursor)}>
                Next page
              </button>
            )}
          </div>
        </div>
      )}
    </li>
  );
}

export function ServiceReader({ space, connections, refresh, onAttach }: {
  space: string;
  connections: ServiceConnection[];
  refresh: () => Promise<unknown>;
  onAttach: (label: string, content: string) => void;
}) {
  const [shown, setShown] = useState(false);
  useEffect(() => setShown(false), [space]);
  return (
    <section class="as-services" aria-label="Outside services">
      <h3>
        <button type="button" name="services" aria-expanded={shown ? "true" : "false"} onClick={() => setShown(!shown)}>
          Outside services ({connections.length})
        </button>
      </h3>
      {shown &&
        (connections.length === 0 ? (
          <p class="pw-empty">This space has no outside services.</p>
        ) : (
          <ul class="as-service-list">
            {connections.map((service) => (
              <ServiceCard key={`${space}:${service.id}`} space={space} service={service} refresh={refresh} onAttach={onAttach} />
            ))}
          </ul>
        ))}
    </section>
  );
}
