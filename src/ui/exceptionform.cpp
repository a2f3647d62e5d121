/*
 * Turns an uncaught exception into a modal error window whose report holds stack traces, system
 * facts, loaded modules and the parent chain of the focused control. Exceptions arrive through
 * notify, HandleThreadException or ShowErrorInDialog, and FactsOf rethrows them to read their
 * class, message and stack. ShowExceptionDialog writes the message and the report header first,
 * then enters exec, whose event loop runs the queued BuildReport that appends the rest. While
 * ShowingErrorFlag is set, the two Handle functions send further errors to ShowPlainError instead
 * of a second dialog. Errors of other threads are queued to the application's thread, because
 * widgets may only be used there.
 */
#include "exceptionform.h"

#include <cxxabi.h>
#include <link.h>
#include <sys/utsname.h>

#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTextLayout>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <typeinfo>

namespace {

// The design client area; the anchored controls keep their distances to its
// right and bottom edges.
constexpr int kDesignWidth = 432;
constexpr int kDesignHeight = 255;
// With the dialog at its design height the open memo is 255 - 101 - 3 = 151 pixels high.
constexpr int kMemoTop = 101;
constexpr int kMemoBottomGap = 3;

// Does not own the dialog: ShowExceptionDialog holds it in a unique_ptr and clears this pointer
// before the dialog is freed.
QPointer<TExceptionDialog> CurrentDialog;
// Set while the dialog is up, which includes its nested event loop, so an error raised in there
// can be told from a first one.
bool ShowingErrorFlag = false;
bool Installed = false;

// Falls back to the mangled name when demangling fails. The demangler returns memory from malloc,
// hence std::free as the deleter.
QString Demangled(const char* name) {
  if (!name) return QStringLiteral("unknown");
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return QString::fromUtf8(status == 0 && plain ? plain.get() : name);
}

// Line breaks as this platform writes them, and a full stop at the end.
QString EnsureFullStop(QString text) {
  // The pair must be replaced before the lone carriage return, or each "\r\n" would turn into two
  // line breaks.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), '\n');
  while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
  // Runs after the trailing blanks are gone, so "Disk full \r\n" gives "Disk full." and a text
  // that already ends in a full stop gets no second one.
  if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
  return text;
}

// What is known of an error without rethrowing it again.
struct TErrorFacts {
  QString ClassName;
  QString Message;  // full stop ensured
  // False for a thrown value that is neither Exception nor std::exception. Its message is just the
  // class name, so the report header leaves the message line out.
  bool IsException = false;
  // Filled from Exception alone; the other kinds carry no trace.
  TStackTrace Stack;
};

// A null pointer is answered first, because rethrowing one is undefined. The facts are copied out
// inside the handlers, so they stay valid after the exception is released.
TErrorFacts FactsOf(std::exception_ptr error) {
  TErrorFacts facts;
  if (!error) {
    facts.ClassName = QStringLiteral("unknown");
    facts.Message = EnsureFullStop(facts.ClassName);
    return facts;
  }
  try {
    std::rethrow_exception(error);
  } catch (const Exception& exception) {
    // typeid on the reference yields the class that was really thrown, not the base class named in
    // the handler.
    facts.ClassName = Demangled(typeid(exception).name());
    facts.Message = EnsureFullStop(QString::fromStdString(exception.Message()));
    facts.IsException = true;
    facts.Stack = exception.StackTrace();
  } catch (const std::exception& exception) {
    facts.ClassName = Demangled(typeid(exception).name());
    facts.Message = EnsureFullStop(QString::fromUtf8(exception.what()));
    facts.IsException = true;
  } catch (...) {
    // With no object to inspect, the C++ runtime is asked for the type in flight. This works only
    // inside a handler; a thrown int gives "int" as class name and "int." as message.
    const std::type_info* type = abi::__cxa_current_exception_type();
    facts.ClassName = Demangled(type ? type->name() : nullptr);
    facts.Message = EnsureFullStop(facts.ClassName);
  }
  return facts;
}

// Pads with zeros up to the width but never cuts: 0x1f with width 8 gives "0000001f", and a
// 12-digit address keeps its 12 digits.
QString Hex(uintptr_t value, int width) {
  return QString::number(static_cast<qulonglong>(value), 16).rightJustified(width, '0');
}

// ----- The system facts of the report.

QString ReadTextFile(const QString& path) {
  QFile file(path);
  // An unreadable file counts as empty, so the report line built from it falls back to its
  // defaults instead of failing.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromUtf8(file.readAll());
}

QString OsReleaseValue(const QString& key) {
  const QString text = ReadTextFile(QStringLiteral("/etc/os-release"));
  for (const QString& line : text.split('\n')) {
    // The "=" belongs to the test, so that a longer key starting with the same letters does not
    // match.
    if (!line.startsWith(key + '=')) continue;
    QString value = line.mid(key.size() + 1).trimmed();
    // The value may be quoted: PRETTY_NAME="Some Linux 12" gives Some Linux 12. The length test
    // keeps a lone quote character from being taken for a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
      value = value.mid(1, value.size() - 2);
    return value;
  }
  return {};
}

// The operating system's name and product, the kernel's version numbers
// and its build text.
QString SystemLine() {
  utsname names{};
  QString system = QStringLiteral("Linux"), release, build;
  if (uname(&names) == 0) {
    system = QString::fromUtf8(names.sysname);
    release = QString::fromUtf8(names.release);
    build = QString::fromUtf8(names.version);
  }
  QString product = OsReleaseValue(QStringLiteral("PRETTY_NAME"));
  if (product.isEmpty()) product = QSysInfo::prettyProductName();
  // "6.1.0-18-amd64": major 6, minor 1, build 0.
  const QRegularExpressionMatch numbers =
      QRegularExpression(QStringLiteral("^(\\d+)\\.(\\d+)(?:\\.(\\d+))?")).match(release);
  // A group that did not match is an empty string and converts to 0, so a release such as "6.1"
  // has build 0, and a failed uname gives 0.0.
  const int major = numbers.captured(1).toInt();
  const int minor = numbers.captured(2).toInt();
  const uint buildNumber = numbers.captured(3).toUInt();
  // Every arg call fills the lowest markers still open, so the calls must follow the marker order.
  // The build number is printed in hexadecimal: release 6.1.18 shows "Build: 12".
  return QStringLiteral("System   : %1 %2, Version: %3.%4, Build: %5, \"%6\"")
      .arg(system, product)
      .arg(major)
      .arg(minor)
      .arg(QString::number(buildNumber, 16), build);
}

// Vendor, model and speed of the first processor, then its features.
QString ProcessorLine() {
  const QString text = ReadTextFile(QStringLiteral("/proc/cpuinfo"));
  QString vendor, model, flags;
  double megahertz = 0;
  bool fdivBug = false;
  for (const QString& line : text.split('\n')) {
    // A blank line ends a processor's block. The vendor test lets blank lines before the first
    // block pass.
    if (line.trimmed().isEmpty() && !vendor.isEmpty()) break;  // the first processor only
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    const QString key = line.left(colon).trimmed();
    const QString value = line.mid(colon + 1).trimmed();
    if (key == QLatin1String("vendor_id"))
      vendor = value;
    else if (key == QLatin1String("model name"))
      model = value;
    else if (key == QLatin1String("cpu MHz"))
      megahertz = value.toDouble();
    else if (key == QLatin1String("flags"))
      flags = value;
    else if (key == QLatin1String("fdiv_bug"))
      fdivBug = value == QLatin1String("yes");
  }
  // Split into whole words, so that "sse" is not found merely because "sse2" is present.
  const QStringList present = flags.split(' ', Qt::SkipEmptyParts);
  const auto has = [&](const char* flag) { return present.contains(QLatin1String(flag)); };
  // The cast drops the fraction of the clock rate: 2894.56 is shown as 2894.
  QString line = QStringLiteral("Processor: %1, %2, %3 MHz")
                     .arg(vendor, model)
                     .arg(static_cast<int>(megahertz));
  if (fdivBug) line += QLatin1String(" [FDIV Bug]");
  struct TFeature {
    const char* Flag;
    const char* Text;
  };
  // In the report's order; SSE4B is SSE4.1 and the next SSE level is AVX.
  static constexpr TFeature kFeatures[] = {
      {"mmxext", " MMXex"}, {"mmx", " MMX"},           {"sse", " SSE"},      {"sse2", " SSE2"},
      {"pni", " SSE3"},     {"ssse3", " SSSE3"},       {"sse4a", " SSE4A"},  {"sse4_1", " SSE4B"},
      {"avx", " AVX"},      {"3dnowext", " 3DNow!ex"}, {"3dnow", " 3DNow!"}, {"lm", " 64 bits"},
      {"nx", " DEP"},
  };
  for (const TFeature& feature : kFeatures)
    if (has(feature.Flag)) line += QLatin1String(feature.Text);
  return line;
}

QString MemoryLine() {
  const QString text = ReadTextFile(QStringLiteral("/proc/meminfo"));
  qulonglong totalKb = 0, availableKb = 0, freeKb = 0;
  for (const QString& line : text.split('\n')) {
    // The file pads its columns with blanks; simplified folds them, so "MemTotal:   16384000 kB"
    // splits into name, number and unit.
    const QStringList parts = line.simplified().split(' ');
    if (parts.size() < 2) continue;
    if (parts[0] == QLatin1String("MemTotal:")) totalKb = parts[1].toULongLong();
    if (parts[0] == QLatin1String("MemAvailable:")) availableKb = parts[1].toULongLong();
    if (parts[0] == QLatin1String("MemFree:")) freeKb = parts[1].toULongLong();
  }
  // Memory that can be had without swapping, where the kernel tells it.
  const qulonglong freeBytes = (availableKb ? availableKb : freeKb) * 1024;
  // The file counts in units of 1024 bytes. Multiplication binds tighter than the shift, so this
  // is bytes divided by 2^20: 16384000 becomes 16000.
  return QStringLiteral("Memory: %1; free %2").arg(totalKb * 1024 >> 20).arg(freeBytes >> 20);
}

QString DisplayLine() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // There may be no primary screen, so both the size and the depth below have a fallback.
  const QSize size = screen ? screen->size() : QSize();
  return QStringLiteral("Display  : %1x%2 pixels, %3 bpp")
      .arg(size.width())
      .arg(size.height())
      .arg(screen ? screen->depth() : 0);
}

struct TModule {
  uintptr_t LoadAddress = 0;
  // The lowest address the object was linked for; 0 for position-independent code.
  uintptr_t PreferredBase = 0;
  QString FileName;
};

std::vector<TModule> LoadedModules() {
  std::vector<TModule> modules;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // Starts at the largest value so that any loadable segment lowers it. If it is still there
        // after the loop, the object has no such segment and is left out.
        uintptr_t lowest = UINTPTR_MAX;
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD)
            lowest = std::min<uintptr_t>(lowest, info->dlpi_phdr[i].p_vaddr);
        if (lowest == UINTPTR_MAX) return 0;
        TModule module;
        // dlpi_addr is the shift between linked and real addresses, not the start of the image. A
        // program linked at 0x400000 and not moved has shift 0 and load address 0x400000.
        module.LoadAddress = info->dlpi_addr + lowest;
        module.PreferredBase = lowest;
        module.FileName = QString::fromLocal8Bit(info->dlpi_name ? info->dlpi_name : "");
        // The program itself comes without a name.
        if (module.FileName.isEmpty())
          module.FileName = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        static_cast<std::vector<TModule>*>(data)->push_back(module);
        // Zero tells dl_iterate_phdr to go on with the next object; any other value would end the
        // listing.
        return 0;
      },
      &modules);
  std::sort(modules.begin(), modules.end(),
            [](const TModule& a, const TModule& b) { return a.LoadAddress < b.LoadAddress; });
  return modules;
}

// A shared object's version is the number its file name ends with
// (libQt6Core.so.6.4.2); the file carries no version of its own.
QString ModuleVersionText(const QString& fileName) {
  const QFileInfo file(fileName);
  // Resolves symbolic links, as libQt6Core.so.6 usually points to the file with the full number. A
  // name with no file behind it, such as the kernel's virtual library, is matched as it stands.
  const QString real = file.exists() ? file.canonicalFilePath() : fileName;
  const QRegularExpressionMatch match =
      QRegularExpression(QStringLiteral("\\.so\\.(\\d+(?:\\.\\d+)*)$")).match(real);
  if (!match.hasMatch()) return QStringLiteral("(no version info)");
  return match.captured(1) + QStringLiteral(" - ") + QFileInfo(real).fileName();
}

}  // namespace

// A replaceable function, used for errors that cannot have the report dialog: one is already up,
// or the dialog is not installed.
std::function<void(const QString& text)> ShowPlainError = [](const QString& text) {
  QMessageBox::critical(QApplication::activeWindow(), QGuiApplication::applicationDisplayName(),
                        text);
};

QString ExceptionMessage(std::exception_ptr error) { return FactsOf(error).Message; }

// ----- The dialog.

TExceptionDialog::TExceptionDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("ExceptionDialog"));
  setWindowTitle(QStringLiteral("ExceptionDialog"));
  setAttribute(Qt::WA_AlwaysShowToolTips);

  TextLabel = new QPlainTextEdit(this);
  TextLabel->setObjectName(QStringLiteral("TextLabel"));
  TextLabel->setFrameShape(QFrame::NoFrame);
  TextLabel->setReadOnly(true);
  TextLabel->setTabChangesFocus(true);
  TextLabel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  TextLabel->setToolTip(QStringLiteral("Use Ctrl+C to copy the report to the clipboard"));
  // A label that can scroll: it takes the dialog's colour.
  QPalette palette = TextLabel->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  TextLabel->setPalette(palette);

  OkBtn = new QPushButton(QStringLiteral("&OK"), this);
  OkBtn->setObjectName(QStringLiteral("OkBtn"));
  OkBtn->setDefault(true);
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);

  DetailsBtn = new QPushButton(QStringLiteral("&Details"), this);
  DetailsBtn->setObjectName(QStringLiteral("DetailsBtn"));
  // Stays disabled until BuildReport has filled the memo.
  DetailsBtn->setEnabled(false);
  // The part before "|" is the tool tip; nothing follows it.
  DetailsBtn->setToolTip(QStringLiteral("Show or hide additional information"));
  connect(DetailsBtn, &QPushButton::clicked, this, &TExceptionDialog::DetailsBtnClick);

  BevelDetails = new QFrame(this);
  BevelDetails->setObjectName(QStringLiteral("BevelDetails"));
  BevelDetails->setFrameShape(QFrame::HLine);
  BevelDetails->setFrameShadow(QFrame::Sunken);

  DetailsMemo = new QPlainTextEdit(this);
  DetailsMemo->setObjectName(QStringLiteral("DetailsMemo"));
  DetailsMemo->setReadOnly(true);
  DetailsMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  DetailsMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  DetailsMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont fixed(QStringLiteral("Courier New"));
  fixed.setStyleHint(QFont::TypeWriter);
  fixed.setFixedPitch(true);
  if (!QFontInfo(fixed).fixedPitch()) fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  DetailsMemo->setFont(fixed);

  // Keyboard preview: the dialog sees the keys of its controls first.
  for (QWidget* control : {static_cast<QWidget*>(TextLabel), static_cast<QWidget*>(OkBtn),
                           static_cast<QWidget*>(DetailsBtn), static_cast<QWidget*>(DetailsMemo)})
    control->installEventFilter(this);

  // PlaceControls repeats these positions relative to the right edge; a change here must be made
  // there too.
  TextLabel->setGeometry(56, 8, 281, 75);
  OkBtn->setGeometry(352, 4, 75, 25);
  DetailsBtn->setGeometry(352, 60, 75, 25);
  BevelDetails->setGeometry(3, 91, 422, 2);
  DetailsMemo->setGeometry(4, kMemoTop, 421, 147);
  setMinimumWidth(200);
  resize(kDesignWidth, kDesignHeight);
  // Must come last: it measures the dialog's height and the separator's position, which the lines
  // above set.
  FormCreate();
}

TExceptionDialog::~TExceptionDialog() = default;

void TExceptionDialog::FormCreate() {
  // The design height is what the first click on Details opens to.
  expandedClientHeight_ = height();
  SetDetailsVisible(false);
  setWindowTitle(
      QStringLiteral("%1 - application error").arg(QGuiApplication::applicationDisplayName()));
}

// Joins the message and the details with one blank line between them, whether or not the message
// already ends in a line break.
QString TExceptionDialog::ReportText() const {
  QString text = TextLabel->toPlainText();
  if (!text.endsWith('\n')) text += '\n';
  return text + '\n' + DetailsMemo->toPlainText();
}

void TExceptionDialog::CopyReportToClipboard() {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(ReportText());
  QApplication::beep();
}

bool TExceptionDialog::FormKeyDown(QKeyEvent* event) {
  // The modifiers must be exactly Ctrl, so Ctrl+Shift+C is passed on. The result tells the callers
  // whether the key was used up.
  if (event->key() != Qt::Key_C || event->modifiers() != Qt::ControlModifier) return false;
  CopyReportToClipboard();
  return true;
}

bool TExceptionDialog::eventFilter(QObject* watched, QEvent* event) {
  // Returning true keeps the key from the control. Otherwise a focused text box could take Ctrl+C
  // for its own selection and the full report would not be copied.
  if (event->type() == QEvent::KeyPress && FormKeyDown(static_cast<QKeyEvent*>(event))) return true;
  return QDialog::eventFilter(watched, event);
}

void TExceptionDialog::keyPressEvent(QKeyEvent* event) {
  if (!FormKeyDown(event)) QDialog::keyPressEvent(event);
}

void TExceptionDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  const QIcon icon = style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this);
  QPainter painter(this);
  // Puts the icon to the left of the message with a gap of 15: a 32 pixel icon starts at 56 - 32 -
  // 15 = 9.
  icon.paint(&painter, TextLabel->x() - size - 15, TextLabel->y(), size, size);
}

void TExceptionDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FormResize();
}

void TExceptionDialog::FormResize() {
  PlaceControls();
  UpdateTextLabelScrollBars();
}

void TExceptionDialog::PlaceControls() {
  // Negative when the dialog is narrower than designed, hence the lower bounds of 0 on the widths.
  // At width 532 it is 100: the message grows to 381 and the buttons move to 452.
  const int right = width() - kDesignWidth;  // how far the right edge moved
  TextLabel->setGeometry(56, 8, std::max(0, 281 + right), 75);
  OkBtn->move(352 + right, 4);
  DetailsBtn->move(352 + right, 60);
  BevelDetails->resize(std::max(0, 422 + right), BevelDetails->height());
  // Below the collapsed dialog the report keeps its last height.
  const int memoHeight =
      detailsVisible_ ? std::max(0, height() - kMemoTop - kMemoBottomGap) : DetailsMemo->height();
  DetailsMemo->setGeometry(4, kMemoTop, std::max(0, 421 + right), memoHeight);
}

// Decides by hand whether the message needs a scroll bar, counting lines after wrapping. It has to
// run again whenever the text or the width changes.
void TExceptionDialog::UpdateTextLabelScrollBars() {
  QTextDocument* document = TextLabel->document();
  auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document->documentLayout());
  int lines = 0;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    if (layout) layout->blockBoundingRect(block);  // lays the block out
    // An empty block still takes up one line on screen.
    lines += block.layout() ? std::max(1, block.layout()->lineCount()) : 1;
  }
  const int lineHeight =
      QFontMetrics(TextLabel->font()).boundingRect(QStringLiteral("Wg")).height();
  // With a viewport of 75 pixels and lines of 17, four lines (68) fit and five (85) bring the bar.
  const bool needed = lines * lineHeight > TextLabel->viewport()->height();
  TextLabel->setVerticalScrollBarPolicy(needed ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TExceptionDialog::DetailsBtnClick() { SetDetailsVisible(!detailsVisible_); }

void TExceptionDialog::SetDetailsVisible(bool visible) {
  detailsVisible_ = visible;
  QString caption = DetailsBtn->text();
  // Takes off the arrows of the previous state, so they do not pile up with each click: "&Details
  // >>" becomes "&Details", then "<< &Details".
  caption.remove('<').remove('>');
  caption = caption.trimmed();
  if (visible) {
    const QScreen* screen = this->screen();
    // The collapsed state pins the maximum height, so the limit has to be raised before the resize
    // below or the dialog would stay small.
    setMaximumHeight(screen ? screen->size().height() : QWIDGETSIZE_MAX);
    setMinimumHeight(collapsedHeight_ + 100);
    DetailsBtn->setText(QStringLiteral("<< ") + caption);
    resize(width(), expandedClientHeight_);
    DetailsMemo->setGeometry(DetailsMemo->x(), kMemoTop, DetailsMemo->width(),
                             expandedClientHeight_ - kMemoTop - kMemoBottomGap);
    DetailsMemo->setEnabled(true);
  } else {
    // Keeps the height the user gave the open dialog, so the next opening restores it.
    expandedClientHeight_ = height();
    DetailsBtn->setText(caption + QStringLiteral(" >>"));
    // Lifts the minimum of the open state, 100 above the collapsed height, which would otherwise
    // stop the dialog from shrinking.
    setMinimumHeight(0);
    if (collapsedHeight_ > 0) {
      resize(width(), collapsedHeight_);
    } else {
      // The first collapse cuts the dialog off at the separator line, at 91, and remembers the
      // resulting height for later ones.
      resize(width(), BevelDetails->y());
      collapsedHeight_ = height();
    }
    // The collapsed dialog cannot be resized vertically.
    setMinimumHeight(collapsedHeight_);
    setMaximumHeight(collapsedHeight_);
    DetailsMemo->setEnabled(false);
  }
}

void TExceptionDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for instance on restoring a minimized
  // window, and must not start the report again.
  if (!event->spontaneous()) FormShow();
}

void TExceptionDialog::FormShow() {
  QApplication::beep();
  // Build the report once the dialog is on screen.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Paints at once, so the message is readable while the slower collection of the report
        // holds up the event loop.
        repaint();
        BuildReport();
      },
      Qt::QueuedConnection);
}

// Appends to the header that ShowExceptionDialog has already put in the memo. Runs once per
// dialog; later calls return at the first line.
void TExceptionDialog::BuildReport() {
  if (reportBuilt_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  DetailsMemo->setUpdatesEnabled(false);
  const QString separator(ReportSeparatorLen(), ReportSeparatorChar());
  QStringList lines;
  // Adds one stack section. Frames that are already resolved come in through named; null makes it
  // resolve the stack itself.
  const auto addStack = [&](const QString& heading, const TStackTrace& stack,
                            const std::vector<TStackFrame>* named) {
    if (!heading.isEmpty()) lines << heading;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(stack.Time.time_since_epoch())
            .count());
    lines << QStringLiteral("Stack list, generated %1")
                 .arg(QLocale::system().toString(time, QLocale::ShortFormat));
    const std::vector<TStackFrame> frames = named ? *named : ResolveStackTrace(stack);
    for (const TStackFrame& frame : frames)
      lines << QString::fromStdString(FormatStackFrame(frame));
    lines << separator;
  };

  // The stack of the error itself, then those of the other threads.
  if (raisedStack_.Count > 0) addStack({}, raisedStack_, &raisedFrames_);
  const uint64_t mainThread = MainThreadId();
  const std::vector<TThreadStack> threads = RecordedThreadStacks();
  // When another thread failed, the main thread's stack comes ahead of the remaining ones. When
  // the main thread itself failed, its stack is the raised one above.
  if (ThreadId != mainThread) {
    for (const TThreadStack& thread : threads)
      if (thread.ThreadId == mainThread && thread.Stack.Count > 0)
        addStack(QStringLiteral("Call stack for main thread"), thread.Stack, nullptr);
  }
  for (const TThreadStack& thread : threads) {
    // Skips the failing thread and the main thread, which are dealt with above, and threads
    // without a recorded stack.
    if (thread.ThreadId == ThreadId || thread.ThreadId == mainThread || thread.Stack.Count == 0)
      continue;
    addStack(
        QStringLiteral("Call stack for thread %1")
            .arg(QString::fromStdString(thread.ThreadName.empty() ? std::to_string(thread.ThreadId)
                                                                  : thread.ThreadName)),
        thread.Stack, nullptr);
  }

  lines << SystemLine() << ProcessorLine() << MemoryLine() << DisplayLine() << separator;

  const std::vector<TModule> modules = LoadedModules();
  if (!modules.empty()) {
    lines << QStringLiteral("List of loaded modules:");
    for (const TModule& module : modules) {
      lines << QStringLiteral("[%1] %2").arg(Hex(module.LoadAddress, 8), module.FileName);
      // Position-independent objects have no preferred base.
      const bool moved = module.PreferredBase != 0 && module.PreferredBase != module.LoadAddress;
      // The linked address is shown only for an object that was moved away from it; otherwise a
      // single blank indents the version line.
      const QString base =
          moved ? QStringLiteral("<%1> ").arg(Hex(module.PreferredBase, 8)) : QStringLiteral(" ");
      lines << base + ModuleVersionText(module.FileName);
    }
    lines << separator;
  }

  if (LastActiveControl) {
    lines << QStringLiteral("Active Controls hierarchy:");
    // Climbs from the focused control to its top-level window, innermost first.
    for (QWidget* control = LastActiveControl; control; control = control->parentWidget())
      lines << QStringLiteral("%1 \"%2\"")
                   .arg(QString::fromLatin1(control->metaObject()->className()),
                        control->objectName());
    lines << separator;
  }

  for (const QString& line : lines) DetailsMemo->appendPlainText(line);
  // Appending can leave the view at the end; this brings the report back to its first line.
  DetailsMemo->moveCursor(QTextCursor::Start);
  DetailsMemo->ensureCursorVisible();
  DetailsMemo->setUpdatesEnabled(true);
  OkBtn->setEnabled(true);
  DetailsBtn->setEnabled(true);
  OkBtn->setFocus();
  QApplication::restoreOverrideCursor();
  // Set before the signal, so a receiver that leads back here does not build the report twice.
  reportBuilt_ = true;
  emit ReportReady();
}

// ----- Showing errors.

TExceptionDialog* CurrentErrorDialog() { return CurrentDialog.data(); }

bool ShowingError() { return ShowingErrorFlag; }

// Runs the dialog modally and returns when it is closed. A null thread means the error belongs to
// the main thread, and the header then shows an address instead of a thread name.
void ShowExceptionDialog(std::exception_ptr error, const TThreadErrorRecord* thread) {
  std::unique_ptr<TExceptionDialog> owned;
  if (!CurrentDialog) {
    owned = std::make_unique<TExceptionDialog>();
    CurrentDialog = owned.get();
  }
  TExceptionDialog* dialog = CurrentDialog;
  dialog->ThreadId = thread ? thread->ThreadId : MainThreadId();
  // Read before the dialog opens; afterwards the focus would be on one of its own buttons.
  dialog->LastActiveControl = QApplication::focusWidget();

  const TErrorFacts facts = FactsOf(error);
  dialog->TextLabel->setPlainText(facts.Message);
  dialog->UpdateTextLabelScrollBars();

  dialog->raisedStack_ = facts.Stack;
  // Resolved once here, for the address in the header, and reused by BuildReport for the first
  // stack section.
  dialog->raisedFrames_ = ResolveStackTrace(facts.Stack);
  QStringList header;
  header << QStringLiteral("Exception class: %1").arg(facts.ClassName);
  if (facts.IsException) header << QStringLiteral("Exception message: %1").arg(facts.Message);
  if (thread) {
    header << QStringLiteral("Thread: %1")
                  .arg(thread->ThreadName.isEmpty() ? QString::number(thread->ThreadId)
                                                    : thread->ThreadName);
  } else {
    // The first frame's address; without any frames the header shows sixteen zeros.
    const uintptr_t address = dialog->raisedFrames_.empty() ? 0 : dialog->raisedFrames_[0].Address;
    header << QStringLiteral("Exception address: %1").arg(Hex(address, 16).toUpper());
  }
  header << QString(dialog->ReportSeparatorLen(), dialog->ReportSeparatorChar());
  // Replaces the memo's whole text, so it has to happen before exec lets BuildReport append to it.
  dialog->DetailsMemo->setPlainText(header.join('\n'));

  if (const QScreen* screen = QGuiApplication::primaryScreen())
    dialog->move(screen->availableGeometry().center() - dialog->rect().center());
  // Freed afterwards whatever happens; owned frees it on the way out.
  struct TForget {
    ~TForget() { CurrentDialog = nullptr; }
  } forget;
  // Blocks until the dialog is closed. On return forget is destroyed before owned, because it was
  // declared later, so the pointer is cleared before the dialog goes.
  dialog->exec();
}

void HandleApplicationException(std::exception_ptr error) {
  // Reached when showing an error causes another one. A plain box breaks the chain that would open
  // dialog after dialog.
  if (ShowingErrorFlag) {
    ShowPlainError(ExceptionMessage(error));
    return;
  }
  ShowingErrorFlag = true;
  // The destructor resets the flag even when an exception leaves ShowExceptionDialog; otherwise
  // every later error would get the plain box.
  struct TClear {
    ~TClear() { ShowingErrorFlag = false; }
  } clear;
  ShowExceptionDialog(error);
}

void HandleThreadException(std::exception_ptr error) {
  // Id and name have to be read here, while still on the failing thread.
  TThreadErrorRecord record{CurrentThreadId(), QString::fromStdString(CurrentThreadName())};
  // Captures copies, since the call may run after the failing thread has ended; the copied
  // exception_ptr keeps the exception itself alive.
  const auto show = [error, record] {
    // Tested when the call runs, not when it is queued: by then another error may be on screen or
    // the dialog may have been removed. Both flags are plain bools and are read here on the
    // application's thread.
    if (ShowingErrorFlag || !Installed) {
      ShowPlainError(ExceptionMessage(error));
      return;
    }
    ShowingErrorFlag = true;
    struct TClear {
      ~TClear() { ShowingErrorFlag = false; }
    } clear;
    ShowExceptionDialog(error, &record);
  };
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) {
    // Without an application object there is neither a window nor an event loop, so the message
    // goes to standard error.
    std::fprintf(stderr, "%s\n", qPrintable(ExceptionMessage(error)));
  } else if (QThread::currentThread() == application->thread()) {
    show();
  } else {
    // The failing thread does not wait; the error appears once the application's event loop gets
    // to the call.
    QMetaObject::invokeMethod(application, show, Qt::QueuedConnection);
  }
}

void InstallErrorDialog() {
  Installed = true;
  StartExceptionTracking();
}

void RemoveErrorDialog() {
  Installed = false;
  StopExceptionTracking();
}

bool ErrorDialogInstalled() { return Installed; }

void ShowErrorInDialog(QWidget*, const QString& text) {
  // current_exception is null outside a handler, so the full report needs a call from within a
  // catch block. When the dialog is used, the text passed in is ignored, as the message comes from
  // the exception.
  if (std::exception_ptr error = std::current_exception(); error && Installed)
    HandleApplicationException(error);
  else
    ShowPlainError(text);
}

// ----- The application object.

TErrorReportingApplication::TErrorReportingApplication(int& argc, char** argv)
    : QApplication(argc, argv) {}

bool TErrorReportingApplication::notify(QObject* receiver, QEvent* event) {
  // Holds on to the exception after the handler has ended, so it can still be examined and shown
  // below.
  std::exception_ptr error;
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    error = std::current_exception();
  }
  // Shown outside the handler, so that the dialog's own event loop does not
  // run inside it.
  if (QThread::currentThread() != thread())
    HandleThreadException(error);
  else if (Installed)
    HandleApplicationException(error);
  else
    ShowPlainError(ExceptionMessage(error));
  // Reports the event as not handled, and the event loop carries on after the error.
  return false;
}
