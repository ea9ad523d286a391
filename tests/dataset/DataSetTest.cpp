/*
 * Tests TClientDataSet, which loads an XML data packet through SetXMLData and then serves it as a
 * current row (SetRecNo, FieldAsString, FieldAsInteger) or cell by cell (CellText). Packets come
 * from the development server's writer with its student field list, or are written by hand with
 * Packet. The optional second argument of SetXMLData lists field names the packet must define. The
 * checks cover how each field type is shown as text, conversion of names and values to GBK, the
 * bounds of the current row, and the refusal of malformed packets, after which the data set must
 * be closed whatever it held before.
 */
#include "ClientDataSet.h"
#include "CodePage.h"
#include "DataPacket.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using tarvo::devserver::kStudentPacketFields;
using tarvo::devserver::PacketField;
using tarvo::devserver::PacketRow;
using tarvo::devserver::WriteDataPacket;

namespace {

// The names SetXMLData is told to require, in the order of kStudentPacketFields, so FieldIndex of
// each equals its position.
const std::vector<std::string> kStudentFields{"Id",         "Name",    "Account",
                                              "verifycode", "RegDate", "DueDate"};

std::string U8(std::u8string_view text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Row i of a server page: names in Chinese, dates in the writer's form.
PacketRow StudentRow(int i) {
    // Dates are in the packet form yyyymmddThh:mm:ss plus milliseconds: for i = 1 RegDate is
    // 20240229T08:05:11000, shown as 2024-02-29 08:05:11; 10 + i % 50 keeps the seconds two
    // digits, 10 to 59.
    return {std::to_string(1000 + i),
            U8(u8"学员") + std::to_string(i),
            "1380000" + std::to_string(1000 + i),
            "v" + std::to_string(i),
            "20240229T08:05:" + std::to_string(10 + i % 50) + "000",
            "20250301T23:59:59999"};
}

// Rows are numbered from 1, so Ids run from 1001; zero rows gives a packet with its fields and no
// rows.
std::string StudentPage(int rows) {
    std::vector<PacketRow> data;
    for (int i = 1; i <= rows; ++i) {
        data.push_back(StudentRow(i));
    }
    return WriteDataPacket({kStudentPacketFields.begin(), kStudentPacketFields.end()}, data);
}

// A packet with one field of the given type and one row holding `value`.
std::string OneValue(std::string_view fieldType, std::string value) {
    // Field F has width 0 and a single row, so one field type and value can be tried at a time.
    return WriteDataPacket({PacketField{"F", fieldType, 0}}, {PacketRow{std::move(value)}});
}

// The packet's frame around hand-written FIELD and ROW elements.
std::string Packet(std::string_view fields, std::string_view rows) {
    // Lets a test put malformed or unusual FIELD and ROW markup into an otherwise well-formed
    // packet frame.
    return "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA>"
           "<FIELDS>" +
           std::string(fields) + "</FIELDS><PARAMS/></METADATA><ROWDATA>" + std::string(rows) +
           "</ROWDATA></DATAPACKET>";
}

// The state of a data set that is not open: no rows, no fields, RecNo 0, and reads of a field or
// cell throw EDataSetError rather than returning empty text.
void ExpectClosed(const TClientDataSet& ds) {
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(ds.RecNo(), 0);
    EXPECT_TRUE(ds.Fields().empty());
    EXPECT_THROW(ds.FieldAsString("Name"), EDataSetError);
    EXPECT_THROW(ds.CellText(0, 0), EDataSetError);
}

} // namespace

TEST(DataSet, ReadsTheServersPages) {
    // With 30, 7, 1 and 0 rows, RecNo starts at 1 when there is a row and at 0 on an empty page.
    for (const int rows : {30, 7, 1, 0}) {
        SCOPED_TRACE(rows);
        TClientDataSet ds;
        ds.SetXMLData(StudentPage(rows), kStudentFields);
        ASSERT_TRUE(ds.Active());
        EXPECT_EQ(ds.RecordCount(), rows);
        EXPECT_EQ(ds.RecNo(), rows > 0 ? 1 : 0);
        ASSERT_EQ(ds.Fields().size(), kStudentPacketFields.size());
        for (std::size_t f = 0; f < kStudentPacketFields.size(); ++f) {
            EXPECT_EQ(ds.Fields()[f].Name, kStudentPacketFields[f].AttrName);
            EXPECT_EQ(ds.Fields()[f].FieldType, kStudentPacketFields[f].FieldType);
            EXPECT_EQ(ds.Fields()[f].Width, kStudentPacketFields[f].Width);
            EXPECT_EQ(ds.FieldIndex(kStudentFields[f]), static_cast<int>(f));
        }
        for (int i = 1; i <= rows; ++i) {
            ds.SetRecNo(i);
            ASSERT_EQ(ds.RecNo(), i);
            EXPECT_EQ(ds.FieldAsInteger("Id"), 1000 + i);
            EXPECT_EQ(ds.FieldAsString("Id"), std::to_string(1000 + i));
            // Names written in UTF-8 read back in GBK, the system's text; dates lose their
            // milliseconds, so DueDate's 23:59:59999 shows as 23:59:59 and is not rounded up.
            EXPECT_EQ(ds.FieldAsString("Name"), Gbk(u8"学员") + std::to_string(i));
            EXPECT_EQ(ds.FieldAsString("Account"), "1380000" + std::to_string(1000 + i));
            EXPECT_EQ(ds.FieldAsString("verifycode"), "v" + std::to_string(i));
            EXPECT_EQ(ds.FieldAsString("RegDate"),
                      "2024-02-29 08:05:" + std::to_string(10 + i % 50));
            EXPECT_EQ(ds.FieldAsString("DueDate"), "2025-03-01 23:59:59");
            // CellText takes a 0-based row and field, so row i - 1 is the record at RecNo i.
            EXPECT_EQ(ds.CellText(i - 1, 1), ds.FieldAsString("Name"));
        }
    }
}

TEST(DataSet, ShowsTheWritersOwnDateTimes) {
    const long long when = 1700000000;
    const std::string reg = tarvo::devserver::PacketDateTime(when);
    const std::string due = tarvo::devserver::PacketDateTime(tarvo::devserver::OneYearLater(when));
    TClientDataSet ds;
    ds.SetXMLData(WriteDataPacket({kStudentPacketFields.begin(), kStudentPacketFields.end()},
                                  {PacketRow{"1", "a", "b", "c", reg, due}}));
    // Rebuilds the shown form from the packet text: characters 0-3, 4-5 and 6-7 are year, month
    // and day, character 8 is the T, and 9 to 16 are the time, which drops any milliseconds after
    // it.
    const auto shown = [](const std::string& v) {
        return v.substr(0, 4) + "-" + v.substr(4, 2) + "-" + v.substr(6, 2) + " " + v.substr(9, 8);
    };
    EXPECT_EQ(ds.FieldAsString("RegDate"), shown(reg));
    EXPECT_EQ(ds.FieldAsString("DueDate"), shown(due));
}

TEST(DataSet, RecNoStaysWithinTheRows) {
    TClientDataSet ds;
    ds.SetRecNo(3); // closed: nothing to move to
    EXPECT_EQ(ds.RecNo(), 0);
    ds.SetXMLData(StudentPage(5));
    // Out-of-range record numbers are clamped to 1..RecordCount: 0 and -7 give 1, 99 gives 5, and
    // the row read there is the last one, Id 1005.
    ds.SetRecNo(0);
    EXPECT_EQ(ds.RecNo(), 1);
    ds.SetRecNo(99);
    EXPECT_EQ(ds.RecNo(), 5);
    EXPECT_EQ(ds.FieldAsInteger("Id"), 1005);
    ds.SetRecNo(-7);
    EXPECT_EQ(ds.RecNo(), 1);
    // On an empty page there is no row to move to, so RecNo stays 0.
    ds.SetXMLData(StudentPage(0));
    ds.SetRecNo(1);
    EXPECT_EQ(ds.RecNo(), 0);
}

TEST(DataSet, ANewPacketReplacesThePage) {
    TClientDataSet ds;
    ds.SetXMLData(StudentPage(30));
    ds.SetRecNo(30);
    // Loading a second packet drops the old rows and starts again at record 1, even though record
    // 30 was current.
    ds.SetXMLData(WriteDataPacket({kStudentPacketFields.begin(), kStudentPacketFields.end()},
                                  {StudentRow(40), StudentRow(41)}));
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.FieldAsInteger("Id"), 1040);
    EXPECT_EQ(ds.CellText(1, 0), "1041");
    EXPECT_THROW(ds.CellText(2, 0), EDataSetError);
}

TEST(DataSet, ShowsEveryFieldTypeAsText) {
    struct Case {
        const char* type;
        std::string value;
        std::string shown;
    };
    // Numbers, booleans and bin.hex are shown as the packet's text, not reformatted (1.5E-10 stays
    // so); string.uni is converted to GBK and string keeps its spaces.
    const Case cases[] = {
        {"string", "abc  def ", "abc  def "},
        {"string.uni", U8(u8"张三"), Gbk(u8"张三")},
        {"i1", "-128", "-128"},
        {"i2", "32767", "32767"},
        {"i4", "-2147483648", "-2147483648"},
        {"i8", "9223372036854775807", "9223372036854775807"},
        {"ui4", "4294967295", "4294967295"},
        {"r8", "3.25", "3.25"},
        {"r8", "1.5E-10", "1.5E-10"},
        {"fixed", "12.34", "12.34"},
        {"boolean", "TRUE", "TRUE"},
        {"boolean", "FALSE", "FALSE"},
        {"bin.hex", "QUJD", "QUJD"},
        {"dateTime", "20240229T08:05:09000", "2024-02-29 08:05:09"},
        {"dateTime", "20001231T23:59:59", "2000-12-31 23:59:59"},
        {"dateTime", "19991231T00:00:005", "1999-12-31 00:00:00"},
        {"SQLdateTime", "20240101T12:00:00000", "2024-01-01 12:00:00"},
        {"date", "20240229", "2024-02-29"},
        {"date", "00010101", "0001-01-01"},
        {"time", "23:59:58999", "23:59:58"},
        {"time", "07:00:00", "07:00:00"},
        {"dateTime", "", ""},
    };
    // Milliseconds are dropped whether there are none, one or three digits, an empty dateTime
    // reads as empty text, date is yyyymmdd from year 1, and time is hh:mm:ss with optional
    // milliseconds.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        TClientDataSet ds;
        ds.SetXMLData(OneValue(c.type, c.value));
        EXPECT_EQ(ds.Fields()[0].FieldType, c.type);
        EXPECT_EQ(ds.FieldAsString("F"), c.shown);
        EXPECT_EQ(ds.CellText(0, 0), c.shown);
    }
}

TEST(DataSet, RefusesDateTimesNotInThePacketForm) {
    struct Case {
        const char* type;
        const char* value;
    };
    // Each value breaks one rule of the packet form: a dashed form, no time, a one-digit hour,
    // days that do not exist (Feb 30, Feb 29 in 2023 and in 2100, which is no leap year), month
    // 13, day 0, year 0, hour 24, minute or second 60, four millisecond digits, a dotted fraction,
    // or a blank in place of T.
    const Case cases[] = {
        {"dateTime", "2024-02-29 08:05:09"},
        {"dateTime", "20240229"},
        {"dateTime", "20240229T8:05:09000"},
        {"dateTime", "20240230T08:05:09000"},
        {"dateTime", "20230229T08:05:09000"},
        {"dateTime", "21000229T08:05:09000"},
        {"dateTime", "20241301T08:05:09000"},
        {"dateTime", "20240100T08:05:09000"},
        {"dateTime", "00000101T08:05:09000"},
        {"dateTime", "20240101T24:00:00000"},
        {"dateTime", "20240101T10:60:00000"},
        {"dateTime", "20240101T10:00:60000"},
        {"dateTime", "20240101T10:00:001234"},
        {"dateTime", "20240101T10:00:00.00"},
        {"dateTime", "20240101 10:00:00000"},
        {"SQLdateTime", "yesterday"},
        {"date", "2024011"},
        {"date", "202401011"},
        {"date", "2024-1-1"},
        {"time", "7:00:00"},
        {"time", "07:00"},
        {"time", "07-00-00"},
        {"time", "07:00:00 "},
    };
    // A refused value must throw from SetXMLData with a message naming the type and the field, and
    // leave the data set closed.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        TClientDataSet ds;
        try {
            ds.SetXMLData(OneValue(c.type, c.value));
            ADD_FAILURE() << "loaded";
        } catch (const EDataSetError& e) {
            EXPECT_NE(std::string(e.what()).find("no valid " + std::string(c.type) +
                                                 " value in field 'F'"),
                      std::string::npos)
                << e.what();
        }
        ExpectClosed(ds);
    }
}

TEST(DataSet, ExpandsEntitiesAndCharacterReferencesIntoGbk) {
    // &#x59D3;&#x540D; is 姓名; the rows name the fields in raw GBK.
    TClientDataSet ds;
    // The first field's name is given by character references and the second's in raw GBK bytes,
    // while the ROW names both in raw GBK; the values use the predefined entities and decimal and
    // hex references.
    const std::string packet = Packet(
        "<FIELD attrname=\"&#x59D3;&#x540D;\" fieldtype=\"string\" WIDTH=\"40\"/>"
        "<FIELD attrname=\"" +
            Gbk(u8"备注") + "\" fieldtype=\"string\"/>",
        "<ROW " + Gbk(u8"姓名") + "=\"A&amp;B &lt;&gt;&quot;&apos; &#20013;&#x4E2D;" + Gbk(u8"中") +
            "\" " + Gbk(u8"备注") + "=\"&#x1F600;|&#8364;|&#x4E57;|a&#10;b\"/>");
    ds.SetXMLData(packet, {Gbk(u8"姓名"), Gbk(u8"备注")});
    ASSERT_EQ(ds.Fields().size(), 2U);
    EXPECT_EQ(ds.Fields()[0].Name, Gbk(u8"姓名"));
    EXPECT_EQ(ds.Fields()[0].Width, 40);
    // &#20013; and &#x4E2D; are the same code point as the raw GBK character that follows, so it
    // appears three times.
    EXPECT_EQ(ds.FieldAsString(Gbk(u8"姓名")), "A&B <>\"' " + Gbk(u8"中中中"));
    // No GBK form: '?'. The euro sign and 乗 (trail byte '\') have one.
    EXPECT_EQ(ds.FieldAsString(Gbk(u8"备注")), "?|\x80|\x81\x5C|a\nb");
}

TEST(DataSet, KeepsGbkNamesAndValues) {
    const std::string id = U8(u8"学号");
    const std::string name = U8(u8"姓名");
    // Field names given in UTF-8 are kept in GBK, so FieldIndex finds them only by their GBK
    // bytes.
    const std::vector<PacketField> fields{{id, "i4", 0}, {name, "string", 20}};
    const std::vector<PacketRow> rows{{"7", U8(u8"欧阳·乗€ 张")}, {"8", "plain"}};
    TClientDataSet ds;
    ds.SetXMLData(WriteDataPacket(fields, rows), {Gbk(u8"学号"), Gbk(u8"姓名")});
    EXPECT_EQ(ds.Fields()[0].Name, Gbk(u8"学号"));
    EXPECT_EQ(ds.Fields()[1].Name, Gbk(u8"姓名"));
    EXPECT_EQ(ds.FieldIndex(Gbk(u8"姓名")), 1);
    EXPECT_EQ(ds.FieldIndex(U8(u8"姓名")), -1); // UTF-8 is not the system's text
    EXPECT_EQ(ds.FieldAsInteger(Gbk(u8"学号")), 7);
    EXPECT_EQ(ds.FieldAsString(Gbk(u8"姓名")), Gbk(u8"欧阳·乗€ 张"));
    EXPECT_EQ(ds.CellText(1, 1), "plain");

    // Bytes that are no GBK become '?', the rest of the value stays.
    ds.SetXMLData(Packet("<FIELD attrname=\"F\" fieldtype=\"string\"/>", "<ROW F=\"a\xFF"
                                                                         "b" +
                                                                             Gbk(u8"中") + "\"/>"));
    // Only the byte 0xFF is replaced; the characters before and after it keep their places.
    EXPECT_EQ(ds.FieldAsString("F"), "a?b" + Gbk(u8"中"));
}

TEST(DataSet, AbsentValuesReadAsEmptyText) {
    TClientDataSet ds;
    // A PacketRow with fewer values or std::nullopt leaves those values absent: the first row
    // gives only Id, the second gives Name as an empty text and verifycode as x.
    ds.SetXMLData(WriteDataPacket({kStudentPacketFields.begin(), kStudentPacketFields.end()},
                                  {PacketRow{"5"}, PacketRow{std::nullopt, "", std::nullopt, "x"}}),
                  kStudentFields);
    ASSERT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.FieldAsInteger("Id"), 5);
    for (const auto& name : {"Name", "Account", "verifycode", "RegDate", "DueDate"}) {
        EXPECT_EQ(ds.FieldAsString(name), "") << name;
    }
    ds.SetRecNo(2);
    // An absent Id reads as empty text but is no integer, so FieldAsInteger throws instead of
    // giving 0.
    EXPECT_EQ(ds.FieldAsString("Id"), "");
    EXPECT_THROW(ds.FieldAsInteger("Id"), EDataSetError);
    EXPECT_EQ(ds.FieldAsString("Name"), "");
    EXPECT_EQ(ds.FieldAsString("verifycode"), "x");
    EXPECT_EQ(ds.CellText(1, 5), "");
}

TEST(DataSet, ReadsValuesGivenInAnyOrder) {
    TClientDataSet ds;
    // Attributes in another order, extra FIELD attributes such as required and SUBTYPE, a comment
    // between rows and a row without Id are all accepted; the missing Id reads as empty.
    ds.SetXMLData(Packet("<FIELD attrname=\"Id\" fieldtype=\"i4\"/>"
                         "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"30\" "
                         "required=\"true\"/>"
                         "<FIELD attrname=\"Memo\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>",
                         "<ROW Memo=\"m1\" Id=\"1\" Name=\"n1\"/>\n"
                         "<!-- between rows -->\n"
                         "<ROW Name=\"n2\" Memo=\"m2\"/>"));
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.CellText(0, 0), "1");
    EXPECT_EQ(ds.CellText(0, 1), "n1");
    EXPECT_EQ(ds.CellText(0, 2), "m1");
    EXPECT_EQ(ds.CellText(1, 0), "");
    EXPECT_EQ(ds.CellText(1, 1), "n2");
    EXPECT_EQ(ds.CellText(1, 2), "m2");
}

TEST(DataSet, FieldAsIntegerTakesDecimal32BitValuesOnly) {
    struct Case {
        std::string text;
        std::optional<std::int32_t> value;
    };
    // Only an optional single sign followed by ASCII decimal digits within the 32-bit range is
    // taken; leading zeros are fine and -0 is 0, while blanks, hex, exponents, fractions and
    // full-width digits throw.
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"+17", 17},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"-+1", std::nullopt},
        {"--1", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"$10", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {U8(u8"１２"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        TClientDataSet ds;
        ds.SetXMLData(OneValue("string", c.text));
        if (c.value) {
            EXPECT_EQ(ds.FieldAsInteger("F"), *c.value);
        } else {
            EXPECT_THROW(ds.FieldAsInteger("F"), EDataSetError);
        }
    }
}

TEST(DataSet, RefusesMalformedPacketsAndStaysClosed) {
    const std::string good = StudentPage(3);
    // 200000 open elements that are never closed must be reported as not well-formed.
    std::string deep = "<DATAPACKET>";
    for (int i = 0; i < 200000; ++i) {
        deep += "<a>";
    }
    const std::string idField = "<FIELD attrname=\"Id\" fieldtype=\"i4\"/>";
    struct Case {
        const char* what;
        std::string packet;
        const char* message;
    };
    // Each message is a text the error must contain; record numbers in messages count from 1.
    const Case cases[] = {
        {"empty", "", "not well-formed"},
        {"not XML", "Code=0&Content=", "not well-formed"},
        {"JSON", "{\"Code\":1}", "not well-formed"},
        {"cut in half", good.substr(0, good.size() / 2), "not well-formed"},
        {"cut before its end tag", good.substr(0, good.rfind("</DATAPACKET>")), "not well-formed"},
        {"unclosed deep nesting", deep, "not well-formed"},
        {"zero byte", std::string(good).insert(good.find("<ROW"), 1, '\0'), "zero byte"},
        {"other document element", "<DATAPACKETS><METADATA/></DATAPACKETS>", "no DATAPACKET"},
        {"two document elements", good + "<DATAPACKET/>", "more than one document element"},
        {"no METADATA", "<DATAPACKET><ROWDATA/></DATAPACKET>", "no METADATA"},
        {"no FIELDS", "<DATAPACKET><METADATA><PARAMS/></METADATA><ROWDATA/></DATAPACKET>",
         "no FIELDS"},
        {"no ROWDATA",
         "<DATAPACKET><METADATA><FIELDS>" + idField + "</FIELDS></METADATA></DATAPACKET>",
         "no ROWDATA"},
        {"two ROWDATA", Packet(idField, "</ROWDATA><ROWDATA>"), "more than one ROWDATA"},
        {"no field at all", Packet("", ""), "defines no fields"},
        {"field without a name", Packet("<FIELD fieldtype=\"i4\"/>", ""), "no attrname"},
        {"field without a type", Packet("<FIELD attrname=\"Id\"/>", ""), "no fieldtype"},
        {"width not a number", Packet("<FIELD attrname=\"Id\" fieldtype=\"i4\" WIDTH=\"x\"/>", ""),
         "WIDTH"},
        {"negative width", Packet("<FIELD attrname=\"Id\" fieldtype=\"i4\" WIDTH=\"-1\"/>", ""),
         "WIDTH"},
        {"field type twice",
         Packet("<FIELD attrname=\"Id\" fieldtype=\"i4\" fieldtype=\"string\"/>", ""),
         "fieldtype twice"},
        {"field defined twice", Packet(idField + idField, ""), "field 'Id' twice"},
        {"nested data set", Packet("<FIELD attrname=\"Kids\" fieldtype=\"nested\"/>", ""),
         "nested"},
        {"other element in FIELDS", Packet(idField + "<PARAM/>", ""), "other than FIELD"},
        {"other element in ROWDATA", Packet(idField, "<ROW Id=\"1\"/><RECORD Id=\"2\"/>"),
         "other than ROW"},
        {"value for an unknown field", Packet(idField, "<ROW Id=\"1\"/><ROW Id=\"2\" Age=\"3\"/>"),
         "Record 2 of the data packet has a value for 'Age', which is no field"},
        {"value given twice", Packet(idField, "<ROW Id=\"1\" Id=\"2\"/>"), "gives 'Id' twice"},
        {"bad date",
         Packet("<FIELD attrname=\"RegDate\" fieldtype=\"dateTime\"/>",
                "<ROW RegDate=\"20240101T10:00:00000\"/><ROW RegDate=\"soon\"/>"),
         "Record 2 of the data packet has no valid dateTime value in field 'RegDate'"},
    };
    // Every case first loads a good page, so each failure must close the data set rather than
    // leave the earlier page in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TClientDataSet ds;
        ds.SetXMLData(good);
        ASSERT_TRUE(ds.Active());
        try {
            ds.SetXMLData(c.packet, kStudentFields);
            ADD_FAILURE() << "loaded";
        } catch (const EDataSetError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        ExpectClosed(ds);
    }
}

// DataSnap marks rows of a change log with "RowState": not a value, the
// row loads with its values, in any place of the row.
TEST(DataSet, PassesOverRowState) {
    const std::string fields = "<FIELD attrname=\"Id\" fieldtype=\"i4\"/>"
                               "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"20\"/>";
    TClientDataSet ds;
    // RowState is passed over wherever it stands among the attributes and does not become a field,
    // since no FIELD names it.
    ds.SetXMLData(Packet(fields, "<ROW RowState=\"4\" Id=\"7\" Name=\"a\"/>"
                                 "<ROW Id=\"8\" RowState=\"8\" Name=\"b\"/>"
                                 "<ROW Id=\"9\" Name=\"c\" RowState=\"1\"/>"),
                  {"Id", "Name"});
    ASSERT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.Fields().size(), 2U);
    EXPECT_EQ(ds.FieldIndex("RowState"), -1);
    for (int row = 0; row < 3; ++row) {
        ds.SetRecNo(row + 1);
        EXPECT_EQ(ds.FieldAsInteger("Id"), 7 + row);
        EXPECT_EQ(ds.FieldAsString("Name"), std::string(1, static_cast<char>('a' + row)));
    }
    // A field named so is read as one.
    ds.SetXMLData(Packet(fields + "<FIELD attrname=\"RowState\" fieldtype=\"i4\"/>",
                         "<ROW Id=\"1\" Name=\"x\" RowState=\"2\"/>"));
    EXPECT_EQ(ds.FieldAsString("RowState"), "2");
}

TEST(DataSet, RefusesAPageWithoutARequiredField) {
    // The student fields without verifycode, index 3; the row gives only the first three values.
    const std::vector<PacketField> noVerifycode{kStudentPacketFields[0], kStudentPacketFields[1],
                                                kStudentPacketFields[2], kStudentPacketFields[4],
                                                kStudentPacketFields[5]};
    const std::string packet = WriteDataPacket(noVerifycode, {PacketRow{"1", "a", "b"}});
    TClientDataSet ds;
    ds.SetXMLData(StudentPage(2), kStudentFields);
    try {
        ds.SetXMLData(packet, kStudentFields);
        ADD_FAILURE() << "loaded";
    } catch (const EDataSetError& e) {
        // The message names the missing required field exactly.
        EXPECT_STREQ(e.what(), "The data packet has no field 'verifycode'");
    }
    // A refused page closes the data set even though a good page was open before.
    ExpectClosed(ds);
    // Field names are exact: another case is another field.
    EXPECT_THROW(ds.SetXMLData(StudentPage(2), {"id"}), EDataSetError);
    EXPECT_THROW(ds.SetXMLData(StudentPage(2), {Gbk(u8"姓名")}), EDataSetError);
    // Without the requirement the same packet loads.
    ds.SetXMLData(packet);
    // Loaded without the requirement, the missing field simply has no index, and reading it
    // throws.
    EXPECT_EQ(ds.FieldIndex("verifycode"), -1);
    EXPECT_THROW(ds.FieldAsString("verifycode"), EDataSetError);
}

TEST(DataSet, ClosedOrEmptyHasNoCurrentRow) {
    TClientDataSet ds;
    ExpectClosed(ds);
    EXPECT_THROW(ds.FieldAsInteger("Id"), EDataSetError);

    // An empty page is active with its six fields but has no current row, so every read throws.
    ds.SetXMLData(StudentPage(0), kStudentFields);
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(ds.RecNo(), 0);
    EXPECT_EQ(ds.Fields().size(), 6U);
    EXPECT_THROW(ds.FieldAsString("Name"), EDataSetError);
    EXPECT_THROW(ds.FieldAsInteger("Id"), EDataSetError);
    EXPECT_THROW(ds.CellText(0, 0), EDataSetError);

    ds.SetXMLData(StudentPage(2), kStudentFields);
    EXPECT_THROW(ds.FieldAsString("Nope"), EDataSetError);
    // Each pair is one step outside the two rows or six fields: row -1 and 2, field -1 and 6.
    for (const auto& [row, field] : {std::pair{-1, 0}, {2, 0}, {0, -1}, {0, 6}}) {
        EXPECT_THROW(ds.CellText(row, field), EDataSetError) << row << "," << field;
    }
    // Close returns the data set to the same state as a new one.
    ds.Close();
    ExpectClosed(ds);
}
