// Reads an XML data packet with Free Pascal's TBufDataset and prints its
// fields (name:type:size) and then each row, tab-separated, NULL as <NULL>.
program read_packet;
{$mode objfpc}{$H+}
uses cwstring, SysUtils, DB, BufDataset, XMLDatapacketReader;
var d: TBufDataset; i: Integer; s: string;
begin
  d := TBufDataset.Create(nil);
  d.LoadFromFile(ParamStr(1), dfXML);
  for i := 0 to d.FieldCount-1 do begin
    if i > 0 then Write(#9);
    Write(d.Fields[i].FieldName, ':', FieldTypeNames[d.Fields[i].DataType], ':', d.Fields[i].Size);
  end;
  WriteLn;
  d.First;
  while not d.EOF do begin
    s := '';
    for i := 0 to d.FieldCount-1 do begin
      if i > 0 then s := s + #9;
      if d.Fields[i].IsNull then s := s + '<NULL>' else s := s + d.Fields[i].AsString;
    end;
    WriteLn(s);
    d.Next;
  end;
  d.Free;
end.
