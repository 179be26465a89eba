/*
 * Turns an already filled ConfigPreview into text, either as a report of several lines or as a
 * compact summary of key=value pairs. Both share the small helpers for the secrets mode and for
 * yes or no, so the two outputs word these alike. Nothing is read from disk or checked here; the
 * flags and counts are taken as they come.
 */
#include "ui/configpreviewtext.h"

#include "config/byteformat.h"
#include "config/configpreview.h"

namespace {

QString secretsModeText(const ConfigPreview &preview)
{
    // A mode of only spaces counts as missing. The angle brackets call for a plain text display,
    // as rich text would take the word for a tag.
    const QString mode = preview.secretsMode.trimmed();
    return mode.isEmpty() ? QStringLiteral("<missing>") : mode;
}

QString presentText(bool present)
{
    return present ? QStringLiteral("present") : QStringLiteral("missing/invalid");
}

} // namespace

QString yesNoText(bool value)
{
    return value ? QStringLiteral("YES") : QStringLiteral("NO");
}

QString configPreviewReport(const ConfigPreview &preview, const QString &label)
{
    const QString version = preview.configVersion.trimmed();
    // Each line is formatted before it is joined to the rest, so a percent sign in the path or
    // version cannot be taken for a later placeholder. The JSON line says YES only if the text
    // parsed, its root is an object and no error was recorded.
    QString report = QStringLiteral("%1: %2\n").arg(label, preview.path)
        + QStringLiteral("File size: %1\n").arg(formatByteSize(preview.fileSize))
        + QStringLiteral("Valid JSON object: %1\n")
              .arg(yesNoText(preview.jsonValid && preview.rootIsObject && !preview.hasError))
        + (version.isEmpty() ? QStringLiteral("Config version: <not declared>\n")
                             : QStringLiteral("Config version: %1\n").arg(version))
        + QStringLiteral("Sessions: %1\n").arg(preview.sessionCount)
        + QStringLiteral("Known hosts: %1 host(s), %2 trusted key(s)\n")
              .arg(preview.knownHostCount)
              .arg(preview.knownHostKeyCount)
        + QStringLiteral("Secrets mode: %1\n").arg(secretsModeText(preview))
        + QStringLiteral("Saved secrets: %1 total (%2 password, %3 private key)\n")
              .arg(preview.secretCount)
              .arg(preview.passwordSecretCount)
              .arg(preview.privateKeySecretCount)
        + QStringLiteral("Contains plaintext secret values: %1\n").arg(yesNoText(preview.hasPlaintextSecrets))
        + QStringLiteral("Settings section: %1\n").arg(presentText(preview.hasSettings))
        + QStringLiteral("Metadata section: %1").arg(presentText(preview.hasMetadata));
    // Warnings "a" and "b" add a blank line, the heading, "- a" and "- b". Trimming removes the
    // last line break, so the report ends without one whether or not there are warnings.
    if (!preview.warnings.isEmpty()) {
        report += QStringLiteral("\n\nWarnings:\n");
        for (const QString &warning : preview.warnings)
            report += QStringLiteral("- ") + warning + QLatin1Char('\n');
        report = report.trimmed();
    }
    return report;
}

QString configPreviewSummary(const ConfigPreview &preview)
{
    // All eight values go into a single arg call, which fills the placeholders in one pass. With
    // chained calls, a mode text containing "%5" would be filled by a later value.
    return QStringLiteral("sessions=%1, known_hosts=%2, known_host_keys=%3, secrets_mode=%4, secrets=%5, "
                          "password_secrets=%6, private_key_secrets=%7, plaintext_secrets=%8")
        .arg(QString::number(preview.sessionCount), QString::number(preview.knownHostCount),
             QString::number(preview.knownHostKeyCount), secretsModeText(preview),
             QString::number(preview.secretCount), QString::number(preview.passwordSecretCount),
             QString::number(preview.privateKeySecretCount), yesNoText(preview.hasPlaintextSecrets));
}
