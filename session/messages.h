#pragma once

#include "tandrel/version.h"

#include "tessary/mode.h"

#include <QString>
#include <QStringList>

#include <array>

// The string table: identity, operator-facing texts, mode and line-ending tables. The window
// shows them; the command line reads the version and the mode codes.
namespace tandrel::messages {

inline constexpr const char *application_name = "Tandrel";
inline constexpr const char *application_name_short = "tandrel";
inline constexpr const char *organisation_name = "Orvenne Ltd";
inline constexpr const char *organisation_url = "orvenne.example";
inline constexpr const char *application_version = TANDREL_VERSION;

// "Tandrel (0.2.0)"
QString window_title();

// Panel captions and the Send button.
inline constexpr const char *CAPTION_MODE = "Select Local Mode";
inline constexpr const char *CAPTION_LOCAL = "Local IP Address and Port";
inline constexpr const char *CAPTION_REMOTE = "Remote IP Address and Port";
inline constexpr const char *CAPTION_CONNECT = "Connect to Remote Device";
inline constexpr const char *CAPTION_RECEIVED = "Data Received from Remote";
inline constexpr const char *CAPTION_EOL = "Select Line Ending to Add When Sending";
inline constexpr const char *CAPTION_SEND_TEXT = "Data to Send to Remote";
inline constexpr const char *SEND_BUTTON = "Send";
// A network panel's caption while a serial port is open instead (the status bar names it).
inline constexpr const char *CAPTION_NOT_IN_USE = "%1 (not in use)";
// The remote panel's first contents.
inline constexpr const char *DEFAULT_REMOTE_HOST = "192.168.1.100";
inline constexpr const char *DEFAULT_REMOTE_PORT = "8234";

// Alerts: title, and the layout of a failed connect's alert ("Error: {}", an empty line, two
// questions) with the questions for a timed-out and for a refused connect.
inline constexpr const char *ALERT_TITLE = "Warning";
inline constexpr const char *ALERT_CONNECT_FAILED = "Error: %1\n\n%2\n%3";
inline constexpr const char *ALERT_TIMED_OUT_1 = "Is device IP address correct?";
inline constexpr const char *ALERT_TIMED_OUT_2 = "Is device connected and turned on?";
inline constexpr const char *ALERT_REFUSED_1 = "Is port number correct?";
inline constexpr const char *ALERT_REFUSED_2 =
    "Is protocol and mode correct: TCP/UDP and server/client?";

// Mode codes; the same values as the engine's (checked when messages.cpp is compiled).
inline constexpr const char *TCPS = "tcps";
inline constexpr const char *UDPS = "udps";
inline constexpr const char *TCPC = "tcpc";
inline constexpr const char *UDPC = "udpc";

// The mode panel's buttons, by id, and the mode code each one selects.
inline constexpr std::array<const char *, 4> MODE_LABELS = {"TCP Client", "TCP Server",
                                                            "UDP Client", "UDP Server"};
inline constexpr std::array<const char *, 4> MODE_NAMES = {TCPC, TCPS, UDPC, UDPS};

// Line endings appended on Send.
inline constexpr const char *EOL_NONE = "";
inline constexpr const char *EOL_CR = "\r";
inline constexpr const char *EOL_LF = "\n";
inline constexpr const char *EOL_CRLF = "\r\n";

// The line-ending panel's buttons, by id, and the ending each one selects.
inline constexpr std::array<const char *, 4> EOL_LABELS = {"CR", "LF", "CRLF", "none"};
inline constexpr std::array<const char *, 4> EOL_NAMES = {EOL_CR, EOL_LF, EOL_CRLF, EOL_NONE};

// The status bar: the tool's own word on the connection, apart from the device's data.
inline constexpr const char *STATUS_NOT_CONNECTED = "Not connected";
// Heads the passing words said before the one shown, in its tip.
inline constexpr const char *STATUS_EARLIER = "Earlier:";
// The state in a word, at the status bar's left.
inline constexpr const char *STATE_NOT_CONNECTED = "Not connected";
inline constexpr const char *STATE_CONNECTING = "Connecting";
inline constexpr const char *STATE_CONNECTED = "Connected";
inline constexpr const char *STATE_CLOSED = "Closed";
inline constexpr const char *STATE_RESET = "Reset";
inline constexpr const char *STATE_PORT_GONE = "Port gone";
inline constexpr const char *STATE_FAILED = "Connect failed";
inline constexpr const char *STATE_DISCONNECTING = "Disconnecting";
inline constexpr const char *STATE_RECONNECTING = "Reconnecting";
// Mode label, then where: STATUS_TO for the client modes, STATUS_ON for the server modes.
inline constexpr const char *STATUS_CONNECTING = "Connecting: %1 %2";
inline constexpr const char *STATUS_CONNECTED = "Connected: %1 %2";
inline constexpr const char *STATUS_CONNECT_FAILED = "Connect failed: %1 %2";
inline constexpr const char *STATUS_TO = "to %1";
inline constexpr const char *STATUS_ON = "on %1";
// What a server knows of the other side, after the connection's text.
inline constexpr const char *STATUS_WAITING_CLIENT = "%1 \u00B7 waiting for a client";
// The client, named: "client 127.0.0.1:40112", or, when it went before it was accepted and its
// address with it, "a client".
inline constexpr const char *CLIENT_NAMED = "client %1";
inline constexpr const char *CLIENT_UNNAMED = "a client";
inline constexpr const char *STATUS_CLIENT = "%1 \u00B7 %2";
inline constexpr const char *STATUS_CLIENT_RESET =
    "%1 \u00B7 %2 reset the connection; waiting for the next client";
inline constexpr const char *STATUS_CLIENT_CLOSED =
    "%1 \u00B7 %2 closed the connection; waiting for the next client";
// A TCP server's next client, connected while another is served: after the text above.
inline constexpr const char *STATUS_CLIENT_WAITS = "%1 \u00B7 %2 waits";
inline constexpr const char *STATUS_WAITING_SENDER = "%1 \u00B7 waiting for a first datagram";
inline constexpr const char *STATUS_ANSWERING = "%1 \u00B7 answering %2";
// The device ended the connection: mode label, where, and for a server the client.
inline constexpr const char *STATUS_DEVICE_CLOSED = "Closed by the device: %1 %2";
inline constexpr const char *STATUS_DEVICE_RESET = "Reset by the device: %1 %2 (%3)";
// A flow that waits for a send to be given up first, and a Connect that waits for it.
inline constexpr const char *STATUS_DISCONNECTING = "Disconnecting: giving up the send under way";
inline constexpr const char *STATUS_CLOSING = "Closing: giving up the send under way";
inline constexpr const char *STATUS_CONNECT_WAITS = "Connect waits for the Disconnect to end";
// What became of a send, as both the window and the command line say it (verdictwords.h).
inline constexpr const char *VERDICT_SENT = "sent %1 bytes";
inline constexpr const char *VERDICT_NOT_SENT = "not sent: %1";
inline constexpr const char *VERDICT_ANSWER_NOT_SENT = "answer not sent: %1";
// Part of a send went out: the bytes taken, the send's size, and why the rest did not.
inline constexpr const char *VERDICT_PARTLY_SENT = "partly sent: %1 of %2 bytes (%3)";
// Of an input not all read yet: the bytes taken, of those read so far, why the rest did not go.
inline constexpr const char *VERDICT_PARTLY_SENT_SO_FAR =
    "partly sent: %1 of the %2 bytes read so far (%3)";
inline constexpr const char *VERDICT_NOT_CONNECTED = "not connected";
inline constexpr const char *VERDICT_CONNECTING = "still connecting";
inline constexpr const char *VERDICT_DEVICE_CLOSED = "the device closed the connection";
inline constexpr const char *VERDICT_DEVICE_RESET = "the device reset the connection";
inline constexpr const char *VERDICT_NO_CLIENT = "no client has connected";
inline constexpr const char *VERDICT_LOST = "the connection broke during the send";
inline constexpr const char *VERDICT_CANCELLED = "given up as the connection ended";
inline constexpr const char *VERDICT_STALLED = "the device stopped reading";
inline constexpr const char *VERDICT_QUEUE_FULL = "too many sends are waiting";
inline constexpr const char *VERDICT_FAILED = "the send failed";
inline constexpr const char *VERDICT_PORT_GONE = "the port went away";
inline constexpr const char *VERDICT_CLIENT_GONE = "the client it was for has gone";
// With the client's address.
inline constexpr const char *VERDICT_CLIENT_GONE_NAMED = "the client it was for (%1) has gone";
inline constexpr const char *VERDICT_CONNECTION_ENDED = "the connection it was for has ended";
inline constexpr const char *VERDICT_OTHER_SENDER =
    "it was for a sender this server does not answer (it answers its first)";
// With the sender's address.
inline constexpr const char *VERDICT_OTHER_SENDER_NAMED =
    "it was for %1, a sender this server does not answer (it answers its first)";
inline constexpr const char *STATUS_SENDING = "Sending: waiting for a client";
// A received piece that text view leaves out.
inline constexpr const char *STATUS_UNDECODABLE = "Received %1 bytes that are not UTF-8 text: "
                                                  "Received Data as Hex or Show Control "
                                                  "Characters shows them";
// Prefix of a hex send text that is not hex bytes; the reason follows.
inline constexpr const char *STATUS_NOT_SENT_NOT_HEX = "Not sent: %1";
// Why a send text is not hex bytes: the group or character, then its position (from 1).
inline constexpr const char *HEX_ODD_DIGITS =
    "\"%1\" at position %2 has an odd number of hex digits: a byte needs two";
inline constexpr const char *HEX_NOT_A_DIGIT = "%1 at position %2 is not a hex digit";
// Bytes received and sent since Connect, at the right of the status bar.
inline constexpr const char *BYTE_COUNTERS = "Received %1 B \u00B7 Sent %2 B";
// After them, once datagrams were lost on the way in (dropped before they could be read).
inline constexpr const char *LOST_DATAGRAMS = " \u00B7 Lost %1 datagrams";

// The menu bar.
inline constexpr const char *MENU_FILE = "&File";
inline constexpr const char *MENU_VIEW = "&View";
inline constexpr const char *MENU_SEND = "&Send";
inline constexpr const char *MENU_CONNECTION = "&Connection";
// Each entry's "&" marks its key within its menu (Alt and the menu's key, then this one).
inline constexpr const char *ACTION_SAVE = "&Save Received Data...";
inline constexpr const char *ACTION_QUIT = "&Quit";
inline constexpr const char *ACTION_HEX_VIEW = "Received Data as &Hex";
inline constexpr const char *ACTION_CLEAR = "C&lear Received Data";
inline constexpr const char *ACTION_HEX_SEND = "Send as &Hex Bytes";
inline constexpr const char *ACTION_ESCAPES = "Interpret &Escapes";
inline constexpr const char *ACTION_REPEAT = "&Repeat Send...";
inline constexpr const char *ACTION_STOP_REPEAT = "S&top Repeat";
inline constexpr const char *ACTION_TIMESTAMPS = "&Timestamps";
inline constexpr const char *ACTION_SHOW_SENT = "Show &Sent Data";
inline constexpr const char *ACTION_FIND = "&Find...";
inline constexpr const char *ACTION_FIND_NEXT = "Find &Next";
// P goes to View, Plot.
inline constexpr const char *ACTION_FIND_PREVIOUS = "Find Pre&vious";
inline constexpr const char *ACTION_CAPTURE = "&Capture to File...";
inline constexpr const char *ACTION_CONNECT = "&Connect";
inline constexpr const char *ACTION_DISCONNECT = "&Disconnect";
inline constexpr const char *ACTION_SERIAL_PORT = "&Serial Port...";
inline constexpr const char *ACTION_COMMANDS = "C&ommands";
inline constexpr const char *ACTION_ANSWERS = "&Answers";
// Why a send line with escapes was not sent: the reason, then the position (from 1).
inline constexpr const char *ESCAPE_MALFORMED = "%1 (at position %2)";
// The repeat's dialog, and what the status bar says of a repeat.
inline constexpr const char *REPEAT_TITLE = "Repeat Send";
inline constexpr const char *REPEAT_INTERVAL = "Every";
inline constexpr const char *REPEAT_COUNT = "Times";
inline constexpr const char *REPEAT_UNTIL_STOPPED = "until stopped";
// Short: they share the status bar's right end with the counters.
inline constexpr const char *STATUS_REPEATING = "Repeat: %1";
inline constexpr const char *STATUS_REPEATING_OF = "Repeat: %1/%2";
// How many went out, then why it ended.
inline constexpr const char *STATUS_REPEAT_ENDED = "Repeat ended: %1 sent (%2)";
inline constexpr const char *REPEAT_ENDED_COUNT = "all of them";
inline constexpr const char *REPEAT_ENDED_STOPPED = "stopped";
inline constexpr const char *REPEAT_ENDED_DISCONNECTED = "the connection ended";
// A send pressed while the connection is still being made goes out once it is.
// The send line's bound, in characters.
inline constexpr const char *STATUS_SEND_TEXT_CUT =
    "The send line holds at most %1 characters: the rest of the paste was left out";
inline constexpr const char *STATUS_SEND_WAITS_CONNECT = "Sends once connected: %1";
// The docks: saved commands and automatic answers, and the buttons they share.
inline constexpr const char *DOCK_COMMANDS = "Commands";
inline constexpr const char *DOCK_ANSWERS = "Answers";
inline constexpr const char *LIST_REMOVE = "Remove";
inline constexpr const char *LIST_UP = "Up";
inline constexpr const char *LIST_DOWN = "Down";
inline constexpr const char *FILE_LOAD = "Load...";
inline constexpr const char *FILE_SAVE = "Save...";
inline constexpr const char *COMMAND_SEND = "Send";
inline constexpr const char *COMMAND_ADD = "Add...";
inline constexpr const char *COMMAND_EDIT = "Edit...";
inline constexpr const char *COMMAND_RUN_SELECTED = "Run Selected";
inline constexpr const char *COMMAND_DELAY = "apart:";
inline constexpr const char *COMMAND_STOP = "Stop";
inline constexpr const char *COMMAND_ADD_TITLE = "Add Command";
inline constexpr const char *COMMAND_EDIT_TITLE = "Edit Command";
inline constexpr const char *COMMAND_NEW_NAME = "Command %1";
inline constexpr const char *COMMAND_NAME = "Name";
inline constexpr const char *COMMAND_TEXT = "Text";
inline constexpr const char *COMMAND_FORM = "Read as";
inline constexpr const char *COMMAND_EOL = "Ending";
inline constexpr const char *COMMAND_NEEDS_NAME =
    "A command needs a name (without TABs or other control characters)";
// A key, then the name of the command it now sends.
inline constexpr const char *STATUS_COMMAND_KEY = "%1 now sends %2";
// By SendForm and CommandEol.
inline constexpr std::array<const char *, 3> COMMAND_FORMS = {"Text", "Hex bytes", "Escapes"};
inline constexpr std::array<const char *, 5> COMMAND_EOLS = {"As at Connect", "none", "CR", "LF",
                                                             "CRLF"};
inline constexpr const char *STATUS_COMMAND_REMOVED =
    "Removed command %1 (Ctrl+Z in the list brings it back)";
inline constexpr const char *STATUS_COMMANDS_REMOVED =
    "Removed %1 commands (Ctrl+Z in the list brings them back)";
inline constexpr const char *STATUS_COMMANDS_BACK = "Commands brought back: %1";
inline constexpr const char *STATUS_SEQUENCE_STOPPED = "Sequence stopped: %1";
inline constexpr const char *ANSWER_ADD = "Add";
// By AnswersDock::Column.
inline constexpr std::array<const char *, 5> ANSWER_COLUMNS = {"On", "Pattern", "Reply", "Delay",
                                                               "Sent"};
// The columns' tips, by AnswersDock::Column.
inline constexpr std::array<const char *, 5> ANSWER_COLUMN_TIPS = {
    "Whether the rule answers", "A regular expression matched against each received message",
    "What is sent back: escapes, and \\1 to \\9 for what the pattern captured",
    "Milliseconds to wait before the reply goes", "Replies sent since Connect"};
inline constexpr const char *ANSWER_STOPPED = "stopped: loop";
// Under the table: a rule's number, then why it cannot answer.
inline constexpr const char *ANSWER_PROBLEM = "Rule %1 cannot answer: %2";
inline constexpr const char *ANSWER_NEEDS_PATTERN = "Rule %1 is off until it has a pattern";
inline constexpr const char *STATUS_RULE_REMOVED =
    "Removed rule %1 (Ctrl+Z in the table brings it back)";
inline constexpr const char *STATUS_RULES_REMOVED =
    "Removed %1 rules (Ctrl+Z in the table brings them back)";
inline constexpr const char *STATUS_RULES_BACK = "Rules brought back: %1";
inline constexpr const char *STATUS_ANSWER_STOPPED =
    "Answer rule %1 stopped: the replies kept coming back in a loop";
inline constexpr const char *STATUS_RULES_ON = "Answers: %1 on";
inline constexpr const char *ANSWERS_DIALOG_TITLE = "Answers and Commands";
// The answers file, and a profile too: the README's device.rules among them.
inline constexpr const char *ANSWERS_FILTER = "Answers files (*.rules *.txt);;All files (*)";
// The file's name, the line, then why.
inline constexpr const char *ANSWERS_MALFORMED = "%1 was not loaded: line %2: %3";
// The file's name, then why it could not be read.
inline constexpr const char *ANSWERS_UNREADABLE = "%1 was not loaded: %2";
// How many answers and commands, then the file's name.
inline constexpr const char *STATUS_ANSWERS_LOADED = "Loaded %1 answers and %2 commands from %3";
inline constexpr const char *STATUS_ANSWERS_SAVED = "Saved %1 answers and %2 commands to %3";
inline constexpr const char *ANSWERS_SAVE_FAILED = "Could not save %1:\n%2";
inline constexpr const char *MENU_RECENT = "&Recent Connections";
// Mode label, where, line ending.
inline constexpr const char *RECENT_ENTRY = "%1 %2, %3";
// The find bar.
inline constexpr const char *FIND_PLACEHOLDER = "Find in the received data";
inline constexpr const char *FIND_MATCH_CASE = "Match case";
inline constexpr const char *FIND_PREVIOUS = "Previous";
inline constexpr const char *FIND_NEXT = "Next";
inline constexpr const char *FIND_CLOSE = "Close";
inline constexpr const char *SAVE_DIALOG_TITLE = "Save Received Data";
inline constexpr const char *SAVE_FILTER = "Text files (*.txt);;All files (*)";
// The file's name, then the reason.
inline constexpr const char *SAVE_FAILED = "Could not save the received data to %1:\n%2";
inline constexpr const char *STATUS_SAVED = "Saved received data to %1";
inline constexpr const char *CAPTURE_DIALOG_TITLE = "Capture to File";
inline constexpr const char *CAPTURE_FILTER = "Capture files (*.log);;All files (*)";
// The file's name, then the reason.
inline constexpr const char *CAPTURE_FAILED = "The capture to %1 has stopped:\n%2";
// In the status bar while a capture runs: what has been written (the file's name is its tip).
inline constexpr const char *STATUS_CAPTURING = "Capture: %1";
inline constexpr const char *STATUS_CAPTURING_TIP = "Capturing to %1";
inline constexpr const char *STATUS_SAVED_DROPPED =
    "Saved received data to %1; the first %2 bytes since Connect were no longer kept";
// The file's name, the bytes not kept at its end, and why; what is missing first, since the
// status bar may have room for the start alone.
inline constexpr const char *STATUS_SAVED_UNKEPT =
    "Saved without the last %2 bytes, which were not kept (%3), to %1";
// Keeping for Save stopped (the temporary files' folder and the platform's words): at once in
// the status bar, and on standard error after the program's name.
inline constexpr const char *STATUS_NOT_KEPT = "Not kept for Save from now on (%1)";
inline constexpr const char *NOT_KEPT_LINE =
    "%1: what is sent and received from now on is not kept for Save: %2";
// A saved file's first lines when not all of it was kept: older entries dropped (their bytes,
// the megabytes kept at least), and keeping stopped (when, why, the bytes not kept).
inline constexpr const char *SAVED_DROPPED_NOTE =
    "[%1 bytes sent and received before this point were not kept: only the newest %2 MiB at "
    "least are]";
inline constexpr const char *SAVED_UNKEPT_NOTE =
    "[what was sent and received from %1 on was not kept (%2): the last %3 bytes are missing]";

// The received-text pane: what it keeps, how it shows bytes, where it stands, finding in it.
inline constexpr const char *ACTION_SCROLLBACK = "Scroll&back...";
inline constexpr const char *ACTION_CONTROL_CHARACTERS = "Show &Control Characters";
inline constexpr const char *SCROLLBACK_TITLE = "Scrollback";
inline constexpr const char *SCROLLBACK_LABEL = "Lines the received data pane keeps (%L1 to %L2):";
// Over the pane's lower edge while it stays put and newer lines wait below.
inline constexpr const char *PANE_LINE_BELOW = "\u25BC 1 line below (End)";
inline constexpr const char *PANE_LINES_BELOW = "\u25BC %L1 lines below (End)";
// In the pane, where it left out lines that came faster than it could show them.
inline constexpr const char *PANE_LINES_SKIPPED =
    "[%L1 lines not shown here: they came faster than the pane shows them. Save Received "
    "Data has them.]";
// The find bar: which match is selected, of how many; or that there is none.
inline constexpr const char *FIND_COUNT = "%L1 of %L2";
inline constexpr const char *FIND_MATCHES = "%L1 matches";
inline constexpr const char *FIND_NO_MATCH = "no match";

// A serial port: its label where a mode's stands, and where it is ("/dev/ttyUSB0 at 115200 8N1").
inline constexpr const char *SERIAL_LABEL = "Serial Port";
inline constexpr const char *SERIAL_WHERE = "%1 at %2";
// The port, then why.
inline constexpr const char *STATUS_PORT_GONE = "Port gone: %1: %2";
// What the platform says when a write finds the port gone, where the port's own reader has
// not said it yet.
inline constexpr const char *SERIAL_PORT_GONE = "the port went away";
// The serial port dialog.
inline constexpr const char *SERIAL_TITLE = "Serial Port";
inline constexpr const char *SERIAL_PORT = "&Port:";
inline constexpr const char *SERIAL_PORT_HINT = "a port found, or a path such as /dev/ttyUSB0";
inline constexpr const char *SERIAL_BAUD = "&Baud rate:";
inline constexpr const char *SERIAL_DATA_BITS = "&Data bits:";
inline constexpr const char *SERIAL_PARITY = "P&arity:";
inline constexpr const char *SERIAL_STOP_BITS = "S&top bits:";
inline constexpr const char *SERIAL_FLOW = "&Flow control:";
inline constexpr const char *SERIAL_DTR = "DT&R at open:";
inline constexpr const char *SERIAL_RTS = "RT&S at open:";
// By SerialSettings::LineAtOpen.
inline constexpr std::array<const char *, 3> SERIAL_LINES_AT_OPEN = {"As the driver leaves it",
                                                                     "On", "Off"};
inline constexpr const char *SERIAL_RTS_IS_THE_DRIVERS =
    "Under RTS/CTS flow control the driver drives RTS";
// By SerialPortList::Column.
inline constexpr std::array<const char *, 5> SERIAL_PORT_COLUMNS = {"Port", "Description", "Maker",
                                                                    "USB ID", "Serial number"};
inline constexpr const char *SERIAL_CONNECT = "&Connect";
// By SerialSettings::Parity and SerialSettings::Flow.
inline constexpr std::array<const char *, 5> SERIAL_PARITIES = {"None", "Even", "Odd", "Space",
                                                                "Mark"};
inline constexpr std::array<const char *, 3> SERIAL_FLOWS = {"None", "RTS/CTS", "XON/XOFF"};
inline constexpr const char *SERIAL_NEEDS_PORT = "Choose a port, or type its path";
inline constexpr const char *SERIAL_BAD_BAUD = "The baud rate is a whole number from 1 to %L1";
// A port that could not be opened: where, why, then two questions (as ALERT_CONNECT_FAILED).
inline constexpr const char *ALERT_SERIAL_FAILED = "Error: cannot open %1: %2\n\n%3\n%4";
inline constexpr const char *ALERT_SERIAL_NOT_FOUND_1 = "Is the port's name correct?";
inline constexpr const char *ALERT_SERIAL_NOT_FOUND_2 = "Is the device plugged in?";
inline constexpr const char *ALERT_SERIAL_IN_USE_1 = "Is a terminal or another program using it?";
inline constexpr const char *ALERT_SERIAL_IN_USE_2 = "Close it there, then Connect again.";
inline constexpr const char *ALERT_SERIAL_NOT_PERMITTED_1 = "May this user open the port?";
inline constexpr const char *ALERT_SERIAL_NOT_PERMITTED_2 =
    "Join the group named above, then log in again.";
inline constexpr const char *ALERT_SERIAL_SETTINGS_1 = "Is it a serial port?";
inline constexpr const char *ALERT_SERIAL_SETTINGS_2 =
    "Does it take this baud rate and character format?";
inline constexpr const char *ALERT_SERIAL_PATH_TOO_LONG =
    "A port is locked by a file named after its path: give the device a shorter one.";
// Said once a port has opened: where it is, then the rate set and the rate asked for.
inline constexpr const char *NOTICE_RATE_DIFFERS =
    "%1 runs at %2 baud, not at the %3 asked for: its driver does not take that rate exactly";
// What became of an action on a serial port's lines, by ControlVerdict.
inline constexpr std::array<const char *, 10> CONTROL_VERDICTS = {
    "done",
    "not connected",
    "still connecting",
    "not a serial port",
    "the port has no control lines",
    "under RTS/CTS flow control the driver drives RTS",
    "given up by Disconnect",
    "the port is gone",
    "too many sends are waiting",
    "it failed"};
// Connection, the serial port's lines.
inline constexpr const char *ACTION_DTR = "D&TR";
inline constexpr const char *ACTION_RTS = "&RTS";
inline constexpr const char *ACTION_PULSE_DTR = "&Pulse DTR";
inline constexpr const char *ACTION_PULSE_RTS = "P&ulse RTS";
inline constexpr const char *ACTION_SEND_BREAK = "Send &Break";
inline constexpr const char *ACTION_LINE_LENGTHS = "Pulse and Break &Lengths...";
// The entries' tips: the line, then the length in ms.
inline constexpr const char *TIP_PULSE = "%1 goes to its other state for %2 ms, then back";
inline constexpr const char *TIP_BREAK = "The port holds a break for %1 ms";
inline constexpr const char *LENGTHS_TITLE = "Pulse and Break Lengths";
inline constexpr const char *LENGTHS_PULSE = "&Pulse DTR or RTS for:";
inline constexpr const char *LENGTHS_BREAK = "Hold a &break for:";
inline constexpr const char *LENGTHS_MS = " ms";
// What became of an action on the lines: the action ("DTR off"), then why not.
inline constexpr const char *STATUS_LINES_DONE = "Serial port: %1";
inline constexpr const char *STATUS_LINES_NOT_DONE = "Not done: %1: %2";
// A line's state in the status bar's tip ("CTS on"), and the rate a driver set instead of
// the one asked for.
inline constexpr const char *LINE_ON = "on";
inline constexpr const char *LINE_OFF = "off";
inline constexpr const char *STATUS_RATE_SET = "%1 baud";
inline constexpr const char *NOTICE_NO_LINES =
    "%1 has no control lines (DTR, RTS, CTS, DSR, DCD, RI)";

// Notes of the session's own in the transcript, each a timed line where times or directions
// are shown; the command line says the client's words on standard error. Mode label and where,
// for a Connect; a peer ("127.0.0.1:40112") or the platform's words for the others.
inline constexpr const char *NOTE_CONNECTED = "connected: %1 %2";
inline constexpr const char *NOTE_DISCONNECTED = "disconnected";
inline constexpr const char *NOTE_DEVICE_CLOSED = "closed by the device";
inline constexpr const char *NOTE_DEVICE_RESET = "reset by the device: %1";
inline constexpr const char *NOTE_PORT_GONE = "port gone: %1";
// A client as CLIENT_NAMED or CLIENT_UNNAMED names it.
inline constexpr const char *NOTE_CLIENT_CONNECTED = "%1 connected";
inline constexpr const char *NOTE_CLIENT_CLOSED = "%1 disconnected";
inline constexpr const char *NOTE_CLIENT_RESET = "%1 reset the connection";
inline constexpr const char *NOTE_CLIENT_WAITS = "%1 waits for its turn";
inline constexpr const char *NOTE_FIRST_SENDER = "first datagram from %1";
inline constexpr const char *NOTE_REFUSED = "datagram refused by %1: nobody listens there";
// A reconnect: after the device ended the connection, the attempt that made it and how long
// after the end; asked for with Reconnect; and attempts given up by Disconnect.
inline constexpr const char *NOTE_RECONNECTED = "reconnected: attempt %1, %2 s after the end";
inline constexpr const char *NOTE_RECONNECTED_ON_REQUEST = "reconnected on request";
inline constexpr const char *NOTE_RECONNECT_STOPPED = "reconnecting given up after %1 attempts";

// Reconnecting, in the Connection menu and the status bar: the attempt to come (its number,
// in how many seconds, why the one before failed) or under way (its number, mode label and
// where), and once connected again.
inline constexpr const char *ACTION_RECONNECT = "R&econnect";
inline constexpr const char *ACTION_RECONNECT_AUTOMATICALLY = "Reconnect &Automatically";
inline constexpr const char *STATUS_RECONNECT_WAITS = "Reconnecting: attempt %1 in %2 s";
inline constexpr const char *STATUS_RECONNECT_WAITS_AFTER =
    "Reconnecting: attempt %1 in %2 s (attempt %3: %4)";
inline constexpr const char *STATUS_RECONNECT_TRYING = "Reconnecting: attempt %1, %2 %3";
inline constexpr const char *STATUS_RECONNECTED = "Reconnected: attempt %1";

// Device profiles: File, Open Profile..., Save Profile... and Recent Profiles, their dialogs,
// and what became of them (the file, then how many answers and commands, or why not).
inline constexpr const char *ACTION_OPEN_PROFILE = "&Open Profile...";
inline constexpr const char *ACTION_SAVE_PROFILE = "Save Pro&file...";
inline constexpr const char *MENU_RECENT_PROFILES = "Recent &Profiles";
inline constexpr const char *OPEN_PROFILE_TITLE = "Open Profile";
inline constexpr const char *SAVE_PROFILE_TITLE = "Save Profile";
inline constexpr const char *PROFILE_FILTER = "Profiles (*.profile *.rules *.txt);;All files (*)";
inline constexpr const char *PROFILE_FILE_NAME = "tandrel.profile";
inline constexpr const char *STATUS_PROFILE_OPENED =
    "Opened profile %1: %2 answers, %3 commands; Connect when ready";
inline constexpr const char *STATUS_PROFILE_OPENED_CONNECTED =
    "Opened profile %1 but not its connection and line ending: Disconnect first to take them";
inline constexpr const char *STATUS_PROFILE_SAVED = "Saved profile %1: %2 answers, %3 commands";
inline constexpr const char *PROFILE_MALFORMED = "The profile %1 was not opened: line %2: %3";
inline constexpr const char *PROFILE_UNREADABLE = "The profile %1 was not opened: %2";
inline constexpr const char *PROFILE_SAVE_FAILED = "Could not save the profile %1:\n%2";

// The values found in received lines (the plot, tandrel-cli --values): why a pattern cannot
// serve.
inline constexpr const char *VALUES_PATTERN_INVALID =
    "The pattern does not compile at character %1: %2";
inline constexpr const char *VALUES_PATTERN_NO_GROUP =
    "The pattern has no group: put each value in parentheses, as in T=(\\S+)";
inline constexpr const char *VALUES_PATTERN_TOO_LONG = "The pattern is longer than %L1 characters";
// View, Plot and its dock.
inline constexpr const char *ACTION_PLOT = "&Plot";
inline constexpr const char *DOCK_PLOT = "Plot";
// The module could not be loaded: why.
inline constexpr const char *PLOT_UNAVAILABLE = "The plot cannot be shown: %1";
inline constexpr const char *PLOT_NOT_FOUND = "its module is not installed (looked for %1)";
inline constexpr const char *PLOT_PAUSE = "Pause";
inline constexpr const char *PLOT_AUTOSCALE = "Autoscale";
inline constexpr const char *PLOT_X = "X:";
// By PlotCanvas::XAxis.
inline constexpr std::array<const char *, 3> PLOT_X_AXES = {"Time", "Sample", "XY"};
inline constexpr const char *PLOT_XY_X_TIP = "The series along x";
inline constexpr const char *PLOT_XY_Y_TIP = "The series along y";
inline constexpr const char *PLOT_WINDOW = "Show:";
// The windows of time shown, and their lengths in seconds (0: everything kept).
inline constexpr std::array<const char *, 5> PLOT_WINDOWS = {"All", "10 s", "1 min", "10 min",
                                                             "1 h"};
inline constexpr std::array<int, 5> PLOT_WINDOW_SECONDS = {0, 10, 60, 600, 3600};
inline constexpr const char *PLOT_PATTERN = "Pattern:";
inline constexpr const char *PLOT_PATTERN_HINT = "every number, named by the word before it; or a "
                                                 "regular expression whose groups are the values";
inline constexpr const char *PLOT_PATTERN_APPLIED = "Plotting the groups of %1";
inline constexpr const char *PLOT_PATTERN_CLEARED = "Plotting every number";
// By SeriesList::Column.
inline constexpr std::array<const char *, 4> PLOT_SERIES_COLUMNS = {"Series", "Last", "Min", "Max"};
inline constexpr const char *PLOT_SERIES_TIP =
    "Space or the box shows or hides a series; Enter or a double click picks its colour";
inline constexpr const char *PLOT_COLOUR_TITLE = "Colour of %1";
inline constexpr const char *PLOT_EXPORT_CSV = "Export CSV...";
inline constexpr const char *PLOT_EXPORT_PNG = "Export PNG...";
inline constexpr const char *PLOT_CLEAR = "Clear";
inline constexpr const char *PLOT_CSV_TITLE = "Export the Plot's Values";
inline constexpr const char *PLOT_CSV_FILTER = "CSV files (*.csv);;All files (*)";
inline constexpr const char *PLOT_PNG_TITLE = "Export the Plot's Picture";
inline constexpr const char *PLOT_PNG_FILTER = "PNG images (*.png);;All files (*)";
inline constexpr const char *PLOT_EXPORTED = "Exported the plot to %1";
// The file's name, then the reason.
inline constexpr const char *PLOT_EXPORT_FAILED = "Could not export the plot to %1:\n%2";
// Under the plot: what it holds, then what it left out, when anything.
inline constexpr const char *PLOT_HOLDS = "Lines: %L1, series: %L2";
inline constexpr const char *PLOT_PAUSED = "paused, the picture holds: lines since: %L1";
inline constexpr const char *PLOT_WITHOUT_VALUES = "lines without numbers: %L1";
inline constexpr const char *PLOT_NOT_DRAWN =
    "values not drawn (nan, inf or beyond \u00B11e200): %L1";
inline constexpr const char *PLOT_SERIES_LEFT_OUT =
    "series left out (only the first %L1 are plotted): %L2";
// The Help menu: the keyboard's entries, the manual, the program's identity.
inline constexpr const char *MENU_HELP = "&Help";
inline constexpr const char *ACTION_SHORTCUTS = "&Keyboard Shortcuts";
inline constexpr const char *ACTION_MANUAL = "Tandrel &Manual";
inline constexpr const char *ACTION_ABOUT = "&About Tandrel";
inline constexpr const char *ACTION_ABOUT_QT = "About &Qt";
inline constexpr const char *SHORTCUTS_TITLE = "Keyboard Shortcuts";
inline constexpr std::array<const char *, 2> SHORTCUTS_COLUMNS = {"Entry", "Shortcut"};
// Where the window's own keys stand that are in no menu (the command keys).
inline constexpr const char *SHORTCUTS_ANYWHERE = "Anywhere in the window";
// A menu entry inside a submenu: "File > Recent Connections".
inline constexpr const char *SHORTCUTS_SUBMENU = "%1 \u203A %2";
inline constexpr const char *SHORTCUTS_CLOSE = "Close";
// The key that sends one of the first commands, by its place in the Commands dock (from 1).
inline constexpr const char *COMMAND_KEY_ENTRY = "Send Command %1";
inline constexpr const char *ABOUT_TITLE = "About Tandrel";
// Version; the Qt it was built with and the one it runs on; where the manual pages are.
inline constexpr const char *ABOUT_TEXT =
    "<h3>Tandrel %1</h3>"
    "<p>Tests devices that talk TCP, UDP or over a serial port: a timed transcript of both "
    "directions, hex, escapes, repeats, saved commands, automatic answers and capture; "
    "<tt>tandrel-cli</tt> runs the same exchanges from a script.</p>"
    "<p>Built with Qt %2, running on Qt %3.</p>"
    "<p>Manual pages: <tt>man tandrel</tt> and <tt>man tandrel-cli</tt>%4</p>";
inline constexpr const char *ABOUT_MANUAL_AT = " (in %1)";
// Help, Tandrel Manual, when the viewer could not be started.
inline constexpr const char *MANUAL_FAILED = "Could not start %1 to show the manual";

// The received-text pane's context menu.
inline constexpr const char *ACTION_COPY_HEX = "Copy as &Hex";

// The pane's text size (View), and the send line after a send (Send).
inline constexpr const char *ACTION_LARGER_TEXT = "Lar&ger Text";
inline constexpr const char *ACTION_SMALLER_TEXT = "S&maller Text";
inline constexpr const char *STATUS_TEXT_SIZE = "Received data at %1 pt";
inline constexpr const char *ACTION_CLEAR_AFTER_SEND = "&Clear Line After Send";

// Send, Send File...: the dialog, the progress in the status bar, and how it ended.
inline constexpr const char *ACTION_SEND_FILE = "Send &File...";
inline constexpr const char *SEND_FILE_TITLE = "Send File";
inline constexpr const char *SEND_FILE_FILE = "&File:";
inline constexpr const char *SEND_FILE_BROWSE = "&Browse...";
inline constexpr const char *SEND_FILE_AS_IS = "&Bytes as they are";
inline constexpr const char *SEND_FILE_LINES = "&Lines, each with the line ending of the Connect";
inline constexpr const char *SEND_FILE_INTERVAL = "&Apart:";
inline constexpr const char *SEND_FILE_SEND = "&Send";
inline constexpr const char *SEND_FILE_CHOOSE = "Choose the File to Send";
inline constexpr const char *SEND_FILE_FILTER = "All files (*)";
inline constexpr const char *SEND_FILE_NEEDS_FILE = "Choose a file, or type its path";
inline constexpr const char *SEND_FILE_CANCEL = "Cancel";
// While a file goes, where the status bar's messages go: how much of how much ("3.8 of 19.1
// MiB"); rate; time left. The bar's tip names the file.
inline constexpr const char *STATUS_SENDING_FILE = "%1 \u00B7 %2/s \u00B7 %3 left";
inline constexpr const char *STATUS_SENDING_FILE_START = "%1 of %2";
inline constexpr const char *STATUS_SENDING_FILE_TIP = "Sending %1";
// The file's name, its size, how long it took.
inline constexpr const char *STATUS_FILE_SENT = "Sent %1: %2 in %3";
// The file's name, how much of how much went ("4.0 of 19.1 MiB"), why it stopped.
inline constexpr const char *STATUS_FILE_STOPPED = "Send File stopped: %1: %2 sent (%3)";
inline constexpr const char *FILE_STOPPED_CANCELLED = "cancelled";
inline constexpr const char *FILE_STOPPED_DISCONNECTED = "the connection ended";
// Why a file was not sent at all: the file's name, then the reason.
inline constexpr const char *SEND_FILE_UNREADABLE = "Could not send %1:\n%2";
// A line of a file sent as lines that is too long to be one: its number, the bound.
inline constexpr const char *SEND_FILE_LONG_LINE =
    "line %1 is longer than %L2 bytes: send the file as bytes";

// Settings that cannot be kept: the settings file, then why.
inline constexpr const char *SETTINGS_UNKEPT =
    "Settings cannot be kept: %1 cannot be written (%2).\n\nWhat changes in this run "
    "(commands, answers, recent connections, folders, text size) is lost when Tandrel ends.";

// How long a transient status message stays, in milliseconds.
inline constexpr int STATUS_MESSAGE_MS = 5000;

// An entry of this table as the widgets take it.
inline QString text(const char *message) { return QString::fromUtf8(message); }

// A time to wait or taken, to the second (less than one is one): "12 s", "4 min 05 s",
// "2 h 10 min".
QString duration_text(qint64 ms);

// The mode the mode panel's button id selects (MODE_NAMES), and the button's label for a mode.
tessary::Mode mode_at(int id);
QString mode_label(tessary::Mode mode);

// A table's labels as the panels take them.
template <size_t N>
QStringList to_list(const std::array<const char *, N> &labels)
{
    QStringList list;
    for (const char *label : labels)
        list << text(label);
    return list;
}

} // namespace tandrel::messages
