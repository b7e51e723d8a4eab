// Reads the accessibility tree of the applications on the session's AT-SPI
// bus, as a screen reader does, and prints one line per object:
//   depth <TAB> role <TAB> name <TAB> description <TAB> showing (1/0)
// Usage: atspi_tree APPLICATION-NAME
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTextStream>
#include <cstdio>

namespace {

// The bus name and object path together address one object. A path alone is not enough, since each
// application exports its own tree.
struct Node {
    QString service;
    QString path;
};

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
// Bounds the lines printed in one run. The walk keeps no record of visited objects, so a tree that
// loops back on itself ends here.
constexpr int kMaxNodes = 20000;
// A bit number, not a mask: 25 falls in word 0, bit 25, of the 32-bit words that showing() reads.
constexpr int kStateShowing = 25;   // ATSPI_STATE_SHOWING

// Blocks for up to 10 seconds. A failure or time-out comes back as a message of another type than
// ReplyMessage, which is what callers test before they read arguments.
QDBusMessage call(QDBusConnection& bus, const Node& n, const QString& interface, const QString& method,
                  const QVariantList& args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(n.service, n.path, interface, method);
    m.setArguments(args);
    return bus.call(m, QDBus::Block, 10000);
}

// Get wraps its value in a variant, hence the two unwrapping steps. A failed call gives an empty
// string, the same as an empty property.
QString property(QDBusConnection& bus, const Node& n, const char* name)
{
    const QDBusMessage r = call(bus, n, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {kAccessible, QString::fromLatin1(name)});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return {};
    return r.arguments().first().value<QDBusVariant>().variant().toString();
}

// The reply is an array of (bus name, path) structures, and the begin and end calls must follow
// that shape exactly. Each child keeps its own bus name, because the registry's children live in
// other processes.
QList<Node> children(QDBusConnection& bus, const Node& n)
{
    QList<Node> found;
    const QDBusMessage r = call(bus, n, kAccessible, QStringLiteral("GetChildren"));
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return found;
    const QDBusArgument list = r.arguments().first().value<QDBusArgument>();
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

bool showing(QDBusConnection& bus, const Node& n)
{
    const QDBusMessage r = call(bus, n, kAccessible, QStringLiteral("GetState"));
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return false;
    QList<uint> words;
    r.arguments().first().value<QDBusArgument>() >> words;
    // A reply with too few words counts as not showing instead of being read past its end.
    return words.size() > kStateShowing / 32 && (words[kStateShowing / 32] >> (kStateShowing % 32)) & 1u;
}

// Tabs separate the columns and newlines the objects, so neither may remain inside a text.
QString clean(QString s) { return s.replace(u'\t', u' ').replace(u'\n', u' '); }

// Prints the object before its children and returns the lines used by the whole subtree.
int walk(QDBusConnection& bus, const Node& n, int depth, QTextStream& out, int budget)
{
    if (budget <= 0)
        return 0;
    const QDBusMessage role = call(bus, n, kAccessible, QStringLiteral("GetRoleName"));
    const QString roleName = role.arguments().isEmpty() ? QString() : role.arguments().first().toString();
    out << depth << '\t' << roleName << '\t' << clean(property(bus, n, "Name")) << '\t'
        << clean(property(bus, n, "Description")) << '\t' << (showing(bus, n) ? 1 : 0) << '\n';
    int used = 1;
    // Siblings share what is left: with a budget of 5, a first child that used 3 leaves 1 for the
    // next, as the parent took one.
    for (const Node& c : children(bus, n))
        used += walk(bus, c, depth + 1, out, budget - used);
    return used;
}

} // namespace

// Exit status: 0 printed, 1 no accessibility bus, 2 no argument, 3 application not registered.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "uso: atspi_tree APLICACION\n");
        return 2;
    }
    const QString wanted = QString::fromLocal8Bit(argv[1]);
    // Accessibility has a bus of its own; the session bus only tells its address.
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
    const Node root{QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")};
    QTextStream out(stdout);
    // Only the first application with the wanted name is printed.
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
