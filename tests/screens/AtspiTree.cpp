// Reads the accessibility tree of the applications on the session's AT-SPI
// bus, as a screen reader does, and prints one line per object:
//   depth <TAB> role <TAB> name <TAB> description <TAB> showing (1/0)
// Usage: atspi_tree APPLICATION-NAME
//
// Or listens to the events the applications send, as a screen reader asks
// for them: prints "listo" once registered, then one line per event as it
// comes:
//   E <TAB> interface.member <TAB> detail <TAB> object path
// and, when its standard input closes, one line per object that sent one:
//   N <TAB> object path <TAB> role <TAB> name <TAB> its ancestors' names, innermost first, joined by " / "
// Usage: atspi_tree --eventos
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSet>
#include <QSocketNotifier>
#include <unistd.h>
#include <QTextStream>
#include <cstdio>

namespace {

// An object is addressed by both parts: the bus name of its application and its path there. A
// default Node, with both empty, is what parentOf returns on failure, and listen stops climbing on
// an empty path.
struct Node {
    QString service;
    QString path;
};

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
// Upper limit on the lines one walk prints, which also ends the walk of a tree that refers back to
// itself.
constexpr int kMaxNodes = 20000;
constexpr int kStateShowing = 25;   // ATSPI_STATE_SHOWING

// Waits at most 10,000 ms without running the event loop. A failure or timeout comes back as a
// message whose type is not ReplyMessage, so compare the type before trusting the arguments.
QDBusMessage call(QDBusConnection& bus, const Node& n, const QString& interface, const QString& method,
                  const QVariantList& args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(n.service, n.path, interface, method);
    m.setArguments(args);
    return bus.call(m, QDBus::Block, 10000);
}

// Properties.Get wraps its answer in a D-Bus variant, hence the two steps of unwrapping. A failed
// call gives the same empty string as an object without a name.
QString property(QDBusConnection& bus, const Node& n, const char* name)
{
    const QDBusMessage r = call(bus, n, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {kAccessible, QString::fromLatin1(name)});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return {};
    return r.arguments().first().value<QDBusVariant>().variant().toString();
}

// The reply is an array of (bus name, object path) structures, unpacked by hand. A failed call
// looks like an object without children, so a walk goes on with the next one.
QList<Node> children(QDBusConnection& bus, const Node& n)
{
    QList<Node> found;
    const QDBusMessage r = call(bus, n, kAccessible, QStringLiteral("GetChildren"));
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return found;
    const QDBusArgument list = r.arguments().first().value<QDBusArgument>();
    // QDBusArgument is read as a cursor: each begin needs its matching end, and the fields must be
    // taken in the order they were sent.
    list.beginArray();
    while (!list.atEnd()) {
        Node c;
        QDBusObjectPath path;
        list.beginStructure();
        list >> c.service >> path;
        list.endStructure();
        c.path = path.path();
        found << c;
    }
    list.endArray();
    return found;
}

// The states come as a bit set in 32-bit words. State 25 is in word 25 / 32 = 0, at bit 25 % 32 =
// 25.
bool showing(QDBusConnection& bus, const Node& n)
{
    const QDBusMessage r = call(bus, n, kAccessible, QStringLiteral("GetState"));
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return false;
    QList<uint> words;
    r.arguments().first().value<QDBusArgument>() >> words;
    // The size is tested first, so an empty reply gives false instead of reading past the list.
    return words.size() > kStateShowing / 32 && (words[kStateShowing / 32] >> (kStateShowing % 32)) & 1u;
}

// Tabs and newlines separate the output's columns and lines; one inside a name would shift every
// column after it for whoever parses the output.
QString clean(QString s) { return s.replace(u'\t', u' ').replace(u'\n', u' '); }

// Prints the object before its children and returns how many lines it and its descendants took.
// With a budget of 5, the object uses 1 and its first child gets 4; if that child returns 3, the
// second gets 1 and a third gets 0 and prints nothing.
int walk(QDBusConnection& bus, const Node& n, int depth, QTextStream& out, int budget)
{
    if (budget <= 0)
        return 0;
    const QDBusMessage role = call(bus, n, kAccessible, QStringLiteral("GetRoleName"));
    const QString roleName = role.arguments().isEmpty() ? QString() : role.arguments().first().toString();
    out << depth << '\t' << roleName << '\t' << clean(property(bus, n, "Name")) << '\t'
        << clean(property(bus, n, "Description")) << '\t' << (showing(bus, n) ? 1 : 0) << '\n';
    int used = 1;
    for (const Node& c : children(bus, n))
        used += walk(bus, c, depth + 1, out, budget - used);
    return used;
}

// Parent is a property holding a (bus name, object path) structure, so the variant is unwrapped
// first and the structure read from inside it. On failure the returned Node has an empty path.
Node parentOf(QDBusConnection& bus, const Node& n)
{
    const QDBusMessage r = call(bus, n, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {kAccessible, QStringLiteral("Parent")});
    Node p;
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return p;
    const QDBusArgument ref = r.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
    QDBusObjectPath path;
    ref.beginStructure();
    ref >> p.service >> path;
    ref.endStructure();
    p.path = path.path();
    return p;
}

QString roleOf(QDBusConnection& bus, const Node& n)
{
    const QDBusMessage role = call(bus, n, kAccessible, QStringLiteral("GetRoleName"));
    return role.arguments().isEmpty() ? QString() : role.arguments().first().toString();
}

// Prints each event as it arrives and remembers who sent it. The list keeps the senders in the
// order of their first event; the set only answers whether one is already listed.
class EventListener : public QObject {
    Q_OBJECT
public:
    explicit EventListener(QDBusConnection& bus) : bus_(bus) {}
    QList<Node> senders;

public slots:
    // Taking the whole message lets one slot serve every kind of event, and gives access to the
    // sender, path and member that the signal's arguments do not carry.
    void event(const QDBusMessage& m)
    {
        const QString detail = m.arguments().isEmpty() ? QString() : m.arguments().first().toString();
        // Only the interface's last part is printed: org.a11y.atspi.Event.Object with member
        // StateChanged gives Object.StateChanged.
        std::printf("E\t%s.%s\t%s\t%s\n", qPrintable(m.interface().section(u'.', -1)), qPrintable(m.member()),
                    qPrintable(clean(detail)), qPrintable(m.path()));
        // Output to a pipe is held back until its buffer fills; the reader must see each event as
        // it comes.
        std::fflush(stdout);
        const Node n{m.service(), m.path()};
        // Two applications can use the same path, so the bus name is part of the key.
        if (!seen_.contains(n.service + n.path)) {
            seen_.insert(n.service + n.path);
            senders << n;
        }
    }

private:
    QDBusConnection& bus_;
    QSet<QString> seen_;
};

// Subscribes, runs the event loop until standard input closes, and only then asks about the
// senders. Those questions need the applications still running: one that has gone leaves its role
// and names without an answer.
int listen(QCoreApplication& app, QDBusConnection& bus)
{
    static const struct { const char* interface; QStringList members; } kinds[] = {
        {"Object", {QStringLiteral("PropertyChange"), QStringLiteral("StateChanged"), QStringLiteral("ChildrenChanged"),
                    QStringLiteral("SelectionChanged"), QStringLiteral("ActiveDescendantChanged"),
                    QStringLiteral("VisibleDataChanged"), QStringLiteral("ModelChanged"),
                    QStringLiteral("Announcement"), QStringLiteral("TextChanged"), QStringLiteral("TextCaretMoved"),
                    QStringLiteral("TextSelectionChanged"), QStringLiteral("BoundsChanged")}},
        {"Window", {QStringLiteral("Activate"), QStringLiteral("Deactivate"), QStringLiteral("Create"),
                    QStringLiteral("Destroy")}},
        {"Focus", {QStringLiteral("Focus")}},
    };
    EventListener listener(bus);
    const Node registry{QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry")};
    for (const auto& k : kinds) {
        // The table's name serves twice: "Object" becomes the interface
        // org.a11y.atspi.Event.Object to match signals, and "object:" for the registry.
        const QString interface = QStringLiteral("org.a11y.atspi.Event.") + QString::fromLatin1(k.interface);
        for (const QString& member : k.members)
            bus.connect(QString(), QString(), interface, member, &listener, SLOT(event(QDBusMessage)));
        // The applications send an event only when someone listens to its kind.
        call(bus, registry, QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"),
             {QString::fromLatin1(k.interface).toLower() + u':', QStringList(), QString()});
    }
    // Each registration above waits for its answer, so whoever reads this line can start acting
    // without losing the first events.
    std::printf("listo\n");
    std::fflush(stdout);
    // The notifier fires for incoming data as well as for the end of input. Data is read and
    // dropped; a result of 0 or less ends the loop.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    app.exec();
    for (const Node& n : listener.senders) {
        QStringList ancestors;
        // Climbs until a parent cannot be read, the path is AT-SPI's null object, or 50 names are
        // gathered, which bounds a chain of parents that loops.
        for (Node p = parentOf(bus, n); !p.path.isEmpty() && !p.path.endsWith(QLatin1String("/null")) && ancestors.size() < 50;
             p = parentOf(bus, p))
            ancestors << clean(property(bus, p, "Name"));
        std::printf("N\t%s\t%s\t%s\t%s\n", qPrintable(n.path), qPrintable(roleOf(bus, n)),
                    qPrintable(clean(property(bus, n, "Name"))), qPrintable(ancestors.join(QStringLiteral(" / "))));
    }
    return 0;
}

} // namespace

// Exits with 0 when done, 1 without an accessibility bus, 2 without an argument and 3 when the
// application is not registered.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "uso: atspi_tree APLICACION\n");
        return 2;
    }
    const QString wanted = QString::fromLocal8Bit(argv[1]);
    // The accessibility bus is separate from the session bus, which is only asked for its address.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage address = QDBusConnection::sessionBus().call(ask, QDBus::Block, 10000);
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
        std::fprintf(stderr, "sin bus de accesibilidad: %s\n", qPrintable(address.errorMessage()));
        return 1;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address.arguments().first().toString(), QStringLiteral("a11y"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no se pudo conectar al bus de accesibilidad\n");
        return 1;
    }
    if (wanted == QLatin1String("--eventos"))
        return listen(app, bus);
    const Node root{QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")};
    QTextStream out(stdout);
    // The registry root's children are the applications. The name must match exactly, and only the
    // first match is walked.
    for (const Node& application : children(bus, root))
        if (property(bus, application, "Name") == wanted) {
            walk(bus, application, 0, out, kMaxNodes);
            return 0;
        }
    QStringList names;
    for (const Node& application : children(bus, root))
        names << property(bus, application, "Name");
    std::fprintf(stderr, "la aplicación %s no está en el registro (%s)\n", qPrintable(wanted),
                 qPrintable(names.join(QStringLiteral(", "))));
    return 3;
}

#include "AtspiTree.moc"
